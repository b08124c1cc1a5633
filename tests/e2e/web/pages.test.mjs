// Drives Debian's chromium (headless, through the DevTools protocol) over every page of a running
// zelvora-server: each page at a phone and a desktop size with screenshots, axe-core's audit, the
// page without JavaScript, the invite's link-preview tags, the visitor's download first, an unknown
// invite's 404 and the limit on invite views.
//
//   node pages.test.mjs PLAN.json
//
// PLAN.json (written by the test that started the server and made the group):
//   origin, screenshotDir, invite {code, name, members, pictureColor}, unknownCode, discordUrl,
//   downloads {linux {version, sha256, fingerprint}, windows {version, sha256, fingerprint}},
//   viewLimit (wrong codes an address may try in the window).
// Exits non-zero after printing every failed check.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import puppeteer from 'puppeteer-core';

const require = createRequire(import.meta.url);
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const plan = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));

const agents = {
  linux: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36',
  windows: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36',
  android: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile Safari/537.36',
};
const viewports = [
  { width: 360, height: 740, isMobile: true, hasTouch: true, deviceScaleFactor: 1 },
  { width: 1280, height: 800, deviceScaleFactor: 1 },
];

const url = (p) => new URL(p, plan.origin).href;
const failures = [];
async function check(name, body) {
  try {
    const started = Date.now();
    await body();
    console.log(`PASS ${name} (${Date.now() - started} ms)`);
  } catch (error) {
    failures.push(name);
    console.log(`FAIL ${name}\n  ${String(error.stack || error).split('\n').slice(0, 6).join('\n  ')}`);
  }
}

const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvora-chromium-'));
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  userDataDir,
  protocolTimeout: 30000,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage'],
});

// Opens `target` and answers the response of its document (a page that then hands over to the app
// through its own link makes goto's answer empty).
async function open(page, target) {
  const full = url(target);
  const first = page.waitForResponse((r) => r.url() === full && r.request().isNavigationRequest());
  await page.goto(full, { waitUntil: 'load' });
  return first;
}

async function newPage({ agent = agents.linux, viewport = viewports[1], javaScript = true } = {}) {
  const page = await browser.newPage();
  await page.setUserAgent(agent);
  await page.setViewport(viewport);
  await page.setJavaScriptEnabled(javaScript);
  return page;
}

// Everything a page of the site must be, at one size: the status and title it should have, the
// app's typeface in use, no script in the markup, the CSP header, nothing wider than the window,
// and no serious or critical finding of axe-core. Saves a screenshot.
async function auditPage(page, response, { name, status, title, viewport }) {
  assert.equal(response.status(), status, `${name}: status`);
  const csp = response.headers()['content-security-policy'] || '';
  assert.match(csp, /script-src 'self'/, `${name}: CSP`);
  assert.doesNotMatch(csp, /unsafe-inline/, `${name}: CSP`);
  const facts = await page.evaluate(async () => {
    await document.fonts.ready;
    return {
      title: document.title,
      overflow: document.documentElement.scrollWidth - window.innerWidth,
      inlineScripts: [...document.scripts].filter((s) => !s.src).length,
      handlers: [...document.querySelectorAll('*')].filter((e) => [...e.attributes].some((a) => /^on/i.test(a.name))).length,
      font: getComputedStyle(document.querySelector('h1')).fontFamily,
      fontLoaded: document.fonts.check('700 16px "Space Grotesk"'),
      background: getComputedStyle(document.body).backgroundColor,
    };
  });
  assert.match(facts.title, title, `${name}: title`);
  assert.match(facts.title, / · Zelvora$/, `${name}: title`);
  assert.ok(facts.overflow <= 0, `${name}: ${facts.overflow}px wider than ${viewport.width}`);
  assert.equal(facts.inlineScripts, 0, `${name}: inline script`);
  assert.equal(facts.handlers, 0, `${name}: inline event handler`);
  assert.match(facts.font, /^"Space Grotesk"/, `${name}: font`);
  assert.ok(facts.fontLoaded, `${name}: Space Grotesk not loaded`);
  assert.equal(facts.background, 'rgb(11, 13, 17)', `${name}: background`);

  await page.evaluate(axeSource);
  const results = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  const severe = results.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  assert.deepEqual(severe.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`), [],
                   `${name}: axe`);
  fs.mkdirSync(plan.screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(plan.screenshotDir, `${name}-${viewport.width}.png`), fullPage: true });
}

// Every page the server serves to browsers, each reached as a visitor reaches it.
const pages = [
  { name: 'invite', path: `/invite?code=${plan.invite.code}`, status: 200, title: /^Join /, heading: plan.invite.name },
  { name: 'invite-unknown', path: `/invite?code=${plan.unknownCode}`, status: 404, title: /^Invite not valid/,
    heading: 'This invite is no longer valid.' },
  { name: 'invite-incomplete', path: '/invite?code=12ab', status: 400, title: /^Incomplete invite/,
    heading: 'This invite link is incomplete' },
  { name: 'download-linux', path: '/download', status: 200, title: /^Download/, heading: 'Download Zelvora' },
  { name: 'download-windows', path: '/download', agent: agents.windows, status: 200, title: /^Download/,
    heading: 'Download Zelvora' },
  { name: 'download-phone', path: '/download', agent: agents.android, status: 200, title: /^Download/,
    heading: 'Download Zelvora' },
  { name: 'email-link', path: '/auth/email-link', status: 200, title: /^Sign in/, heading: 'Sign in with email' },
  { name: 'email-link-sent', path: '/auth/email-link', submit: 'ada@example.com', status: 200,
    title: /^Check your email/, heading: 'Check your email' },
  { name: 'email-link-open', path: '/auth/email-link?mode=signIn&oobCode=abc&apiKey=k', status: 200, title: /^Open Zelvora/, heading: 'Continue in Zelvora' },
  { name: 'windows-email-link', path: '/auth/windows-email-link', status: 200, title: /^Switch account/,
    heading: 'Switch to another account' },
  { name: 'windows-email-link-finish', path: '/auth/windows-email-link?oobCode=abc', status: 200,
    title: /^Finish signing in/, heading: 'Finish signing in' },
  { name: 'link-expired', path: '/emulator/action?mode=signIn&oobCode=nothing', status: 400,
    title: /^Link expired/, heading: 'This link has expired' },
  { name: 'discord', path: plan.discordUrl, status: 200, title: /^Link Discord/, heading: 'Link a Discord account' },
];

// Reaches the page of `entry` as a visitor does (sending its form when it is the answer to one);
// answers the page's response.
async function reach(page, entry) {
  const response = await open(page, entry.path);
  if (!entry.submit)
    return response;
  await page.type('#email', entry.submit);
  const [answer] = await Promise.all([page.waitForNavigation({ waitUntil: 'load' }),
                                      page.click('button[type=submit]')]);
  return answer;
}

for (const entry of pages) {
  for (const viewport of viewports) {
    await check(`${entry.name} at ${viewport.width}x${viewport.height}`, async () => {
      const page = await newPage({ agent: entry.agent, viewport });
      try {
        await auditPage(page, await reach(page, entry), { ...entry, viewport });
      } finally {
        await page.close();
      }
    });
  }
  // Without JavaScript the page still says what it is for and every action is a plain link or form.
  await check(`${entry.name} without JavaScript`, async () => {
    const page = await newPage({ agent: entry.agent, javaScript: false });
    try {
      const response = await reach(page, entry);
      assert.equal(response.status(), entry.status);
      const heading = await page.$eval('h1', (h) => h.textContent.trim());
      assert.equal(heading, entry.heading);
      const actions = await page.$$eval('a.button, form button[type=submit]', (all) =>
        all.map((e) => (e.tagName === 'A' ? e.getAttribute('href') : e.form.getAttribute('action'))));
      assert.ok(actions.every((target) => target && target.length > 0), `${entry.name}: an action without a target`);
    } finally {
      await page.close();
    }
  });
}

// The invite of a real group: what the page shows and what a pasted link unfolds into.
await check('invite shows the group and unfurls', async () => {
  const page = await newPage();
  try {
    await page.goto(url(`/invite?code=${plan.invite.code}`), { waitUntil: 'load' });
    const meta = await page.evaluate(() => Object.fromEntries(
      [...document.querySelectorAll('meta[property], meta[name]')].map((m) =>
        [m.getAttribute('property') || m.getAttribute('name'), m.getAttribute('content')])));
    assert.equal(meta['og:title'], `Join ${plan.invite.name} on Zelvora`);
    assert.equal(meta['twitter:title'], meta['og:title']);
    assert.ok(meta['og:description'].includes(plan.invite.name), 'og:description names the group');
    assert.ok(meta['og:description'].includes(`${plan.invite.members} members`), 'og:description counts members');
    assert.equal(meta['og:url'], url(`/invite?code=${plan.invite.code}`));
    assert.equal(meta['og:image'], url(`/invite/picture?code=${plan.invite.code}`));
    assert.equal(meta['twitter:image'], meta['og:image']);
    assert.equal(meta['twitter:card'], 'summary');
    assert.equal(meta['og:image:width'], '600');
    assert.equal(meta['og:image:height'], '600');
    const shown = await page.evaluate(() => ({
      name: document.querySelector('h1').textContent,
      members: document.querySelector('.members').textContent,
      open: [...document.querySelectorAll('a.button')].find((a) => a.textContent === 'Open in Zelvora')?.getAttribute('href'),
      picture: document.querySelector('img.group-picture').naturalWidth,
    }));
    assert.equal(shown.name, plan.invite.name);
    assert.equal(shown.members, `${plan.invite.members} members`);
    assert.equal(shown.open, `zelvora://invite?code=${plan.invite.code}`);
    assert.equal(shown.picture, 600);
    // The preview is the group's own picture, not the stand-in.
    const preview = await page.goto(meta['og:image']);
    assert.equal(preview.status(), 200);
    assert.equal(preview.headers()['content-type'], 'image/png');
    const centre = await page.evaluate(async () => {
      const image = document.querySelector('img');
      await image.decode();
      const canvas = Object.assign(document.createElement('canvas'), { width: image.naturalWidth, height: image.naturalHeight });
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      return [...context.getImageData(canvas.width / 2, canvas.height / 2, 1, 1).data.slice(0, 3)];
    });
    assert.deepEqual(centre, plan.invite.pictureColor);
  } finally {
    await page.close();
  }
});

// Each visitor is offered their own system's download first, the other below.
for (const [system, other] of [['linux', 'windows'], ['windows', 'linux']]) {
  await check(`a ${system} visitor gets the ${system} download first`, async () => {
    const page = await newPage({ agent: agents[system] });
    try {
      await page.goto(url(`/invite?code=${plan.invite.code}`), { waitUntil: 'load' });
      const offer = await page.evaluate(() => ({
        primary: document.querySelector('.get a.button')?.getAttribute('href'),
        others: [...document.querySelectorAll('.get .others a')].map((a) => a.getAttribute('href')),
      }));
      assert.equal(offer.primary, url(`/download#${system}`));
      assert.deepEqual(offer.others, [url(`/download#${other}`)]);

      await page.goto(url('/download'), { waitUntil: 'load' });
      const sections = await page.evaluate(() => [...document.querySelectorAll('section.platform')].map((s) => ({
        id: s.id,
        facts: Object.fromEntries([...s.querySelectorAll('dt')].map((dt) => [dt.textContent, dt.nextElementSibling.textContent])),
        commands: [...s.querySelectorAll('pre code')].map((c) => c.textContent),
        links: [...s.querySelectorAll('a.button')].map((a) => a.getAttribute('href')),
      })));
      assert.deepEqual(sections.map((s) => s.id), [system, other]);
      for (const section of sections) {
        const expected = plan.downloads[section.id];
        assert.equal(section.facts.Version, expected.version, `${section.id} version`);
        assert.equal(section.facts['SHA-256'], expected.sha256, `${section.id} SHA-256`);
        assert.match(section.facts.Size, new RegExp(`\\(${expected.size.toLocaleString('en-US')} bytes\\)$`));
        const key = Object.entries(section.facts).find(([label]) => label.startsWith('Publisher'));
        assert.equal(key?.[1], expected.fingerprint, `${section.id} publisher key`);
      }
      const linux = sections.find((s) => s.id === 'linux');
      assert.ok(linux.commands.some((c) => c.includes(`sudo apt install ./zelvora_${plan.downloads.linux.version}_amd64.deb`)));
      assert.deepEqual(linux.links, [url('/downloads/linux/zelvora-linux-latest.deb'),
                                     url('/downloads/linux/zelvora-linux-latest.deb.sig')]);
    } finally {
      await page.close();
    }
  });
}

await check('an unknown code tells nothing about any group', async () => {
  const page = await newPage();
  try {
    const response = await page.goto(url(`/invite?code=${plan.unknownCode}`), { waitUntil: 'load' });
    assert.equal(response.status(), 404);
    const text = await page.evaluate(() => document.body.innerText);
    assert.ok(text.includes('This invite is no longer valid.'));
    assert.ok(!text.includes(plan.invite.name));
    assert.equal(await page.$('meta[property^="og:"]'), null);
    assert.equal(await page.$('img'), null);
    const picture = await page.goto(url(`/invite/picture?code=${plan.unknownCode}`));
    assert.equal(picture.status(), 404);
  } finally {
    await page.close();
  }
});

// Wrong codes opened in a browser count like wrong join codes of this address: within the limit
// each one is a 404; past it no invite is shown, not even a valid one.
await check('invite views are limited per address', async () => {
  const page = await newPage();
  try {
    await page.setCacheEnabled(false); // the picture was seen before, when it could be shown
    let refusedAfter = -1;
    for (let i = 1; i <= plan.viewLimit + 1 && refusedAfter < 0; ++i) {
      const response = await page.goto(url(`/invite?code=${plan.unknownCode + i}`), { waitUntil: 'load' });
      if (response.status() === 429)
        refusedAfter = i - 1;
      else
        assert.equal(response.status(), 404);
    }
    assert.ok(refusedAfter >= 0 && refusedAfter <= plan.viewLimit, `no 429 after ${plan.viewLimit} wrong codes`);
    const valid = await page.goto(url(`/invite?code=${plan.invite.code}`), { waitUntil: 'load' });
    assert.equal(valid.status(), 429);
    const text = await page.evaluate(() => document.body.innerText);
    assert.ok(!text.includes(plan.invite.name));
    assert.equal(await page.$('meta[property^="og:"]'), null);
    assert.equal((await page.goto(url(`/invite/picture?code=${plan.invite.code}`))).status(), 429);
    for (const viewport of viewports) {
      await page.setViewport(viewport);
      const response = await page.goto(url(`/invite?code=${plan.invite.code}`), { waitUntil: 'load' });
      await auditPage(page, response, { name: 'invite-limited', status: 429, title: /^Too many invites/, viewport });
    }
  } finally {
    await page.close();
  }
});

await browser.close();
fs.rmSync(userDataDir, { recursive: true, force: true });
console.log(failures.length ? `${failures.length} failed: ${failures.join('; ')}` : 'All checks passed.');
process.exit(failures.length ? 1 : 0);

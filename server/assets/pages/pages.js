// Small conveniences for the server's pages; every page also works without them.
(function () {
  'use strict';
  var storageKey = 'zelvoraEmailForSignIn';

  // The sign-in start page receives the address in the fragment ("#email=…").
  var fromFragment = document.querySelector('input[data-fill-from-fragment]');
  if (fromFragment && !fromFragment.value && location.hash.length > 1) {
    var value = new URLSearchParams(location.hash.slice(1)).get('email');
    if (value) fromFragment.value = value;
  }

  // Remember the address in this browser, so that the link opened here can be completed.
  var remembering = document.querySelector('form[data-remember-email]');
  if (remembering) {
    remembering.addEventListener('submit', function () {
      var email = remembering.querySelector('input[name=email]');
      try { localStorage.setItem(storageKey, email.value.trim()); } catch (e) { /* storage disabled */ }
    });
  }

  var fromStorage = document.querySelector('input[data-fill-from-storage]');
  if (fromStorage && !fromStorage.value) {
    try { fromStorage.value = localStorage.getItem(storageKey) || ''; } catch (e) { /* storage disabled */ }
  }

  // Pages that hand over to the app open it right away; the button stays for a second try.
  var autoOpen = document.querySelector('a[data-auto-open]');
  if (autoOpen) window.location.href = autoOpen.href;
})();

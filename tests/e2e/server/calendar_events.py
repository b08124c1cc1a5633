#!/usr/bin/python3
"""Reads an iCalendar document on standard input and prints its events as JSON, as Python's
icalendar package understands them (the keys match what tst_server_calendar reads with libical)."""

import json
import sys

import icalendar


def text(component, name):
    return str(component[name]) if name in component else None


def main():
    calendar = icalendar.Calendar.from_ical(sys.stdin.buffer.read())
    problems = list(calendar.errors)
    events = []
    for event in calendar.walk("VEVENT"):
        problems += event.errors
        start = event.decoded("DTSTART")
        geo = event.get("GEO")
        events.append({
            "uid": text(event, "UID"),
            "sequence": int(event.get("SEQUENCE", 0)),
            "status": text(event, "STATUS"),
            "summary": text(event, "SUMMARY"),
            "description": text(event, "DESCRIPTION"),
            "location": text(event, "LOCATION"),
            "geo": [geo.latitude, geo.longitude] if geo is not None else None,
            "start": int(start.timestamp()),
            "startInUtc": start.utcoffset() is not None and start.utcoffset().total_seconds() == 0,
            "seconds": int(event.decoded("DURATION").total_seconds()),
            "url": text(event, "URL"),
        })
    json.dump({"name": text(calendar, "X-WR-CALNAME"), "events": events,
               "problems": [str(p) for p in problems]}, sys.stdout)


if __name__ == "__main__":
    main()

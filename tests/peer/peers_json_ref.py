"""Python's json module as the second writer of the link records.

Reads partial records (a JSON list) from argv[1], fills every field of a
link record in its stored order with its default, and writes to argv[2] a
JSON list of two texts: the records' compact form and
json.dumps(records, indent=2, ensure_ascii=False).
"""
import json
import sys

FIELDS = [
    ("linkId", ""), ("role", ""), ("state", ""), ("name", ""), ("myName", ""),
    ("serverId", ""), ("serverName", ""), ("addr", ""), ("port", 0), ("user", ""),
    ("hostFps", []), ("leadName", ""), ("leadSid", ""), ("leadBound", False),
    ("helperName", ""), ("helperNamed", False), ("mouse", False), ("until", 0),
    ("guestPub", ""), ("invitePub", ""), ("lanAddr", ""), ("lanPort", 0), ("lanFp", ""),
    ("created", 0), ("joinName", ""), ("joinPub", ""), ("joinOs", ""), ("noMore", False),
    ("parent", ""), ("helperCwd", ""),
]

with open(sys.argv[1], encoding="utf-8") as f:
    partial = json.load(f)
records = [{key: r.get(key, default) for key, default in FIELDS} for r in partial]
compact = json.dumps(records, ensure_ascii=False)
pretty = json.dumps(records, indent=2, ensure_ascii=False)
with open(sys.argv[2], "w", encoding="utf-8") as f:
    json.dump([compact, pretty], f, ensure_ascii=False)

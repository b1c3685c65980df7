"""Python's json and base64 as the second writer and reader of invite codes.

MODE IN OUT, each file a JSON list:
  encode  invite objects -> codes: "corvella-join:" and the unpadded
          URL-safe base64 of the compact JSON
  padded  invite objects -> the same codes with their "=" padding kept and
          broken by blanks, tabs and line breaks as a messenger might
  decode  codes -> the invite objects they carry
"""
import base64
import json
import sys

mode, src, dst = sys.argv[1:4]
with open(src, encoding="utf-8") as f:
    items = json.load(f)
out = []
for item in items:
    if mode == "decode":
        body = item[len("corvella-join:"):]
        out.append(json.loads(base64.urlsafe_b64decode(body + "=" * (-len(body) % 4))))
        continue
    body = base64.urlsafe_b64encode(json.dumps(item, separators=(",", ":"), ensure_ascii=False).encode()).decode()
    if mode == "encode":
        out.append("corvella-join:" + body.rstrip("="))
    else:
        code = "corvella-join:" + body
        parts = [code[i:i + 17] for i in range(0, len(code), 17)]
        out.append("  " + "\r\n".join(" \t".join(parts[j:j + 2]) for j in range(0, len(parts), 2)) + "\n")
with open(dst, "w", encoding="utf-8") as f:
    json.dump(out, f, ensure_ascii=False)

"""Prints kvcall --json results of the demo: the count, header lines as columns, a message."""
import json
import sys


def header_lines(text):
    """Five length-prefixed fields per line: sender, address, subject, message id, date."""
    at, lines = 0, []
    while at < len(text):
        fields = []
        for _ in range(5):
            length = int(text[at:at + 3])
            fields.append(text[at + 3:at + 3 + length])
            at += 3 + length
        lines.append(fields)
    return lines


for raw in sys.stdin:
    result = json.loads(raw)
    call, value = result["call"], result["result"]
    if result["hresult"] != "0x00000000":
        print(f"{call} failed: {result['hresult']}")
    elif call == "GetHeaderCount":
        print(f"\n{value} messages\n")
    elif call.startswith("GetHeaders"):
        print("(subjects over 64 characters are shortened here; the object cuts them at 200 bytes)")
        columns = ("Sender", "Address", "Subject", "Id", "Date")
        rows = [list(columns)] + [[f if len(f) <= 64 else f[:61] + "..." for f in line] for line in header_lines(value)]
        widths = [max(len(row[i]) for row in rows) for i in range(5)]
        for row in rows:
            print("  ".join(field.ljust(width) for field, width in zip(row, widths)).rstrip())
    elif call == "GetMsg":
        print("\nMessage:\n" + value.replace("\r\n", "\n"))

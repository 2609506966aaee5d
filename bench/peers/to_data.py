#!/usr/bin/env python3
"""to_data.py IN.json OUT.json: turns the peer benchmark's invoice data (company, customer,
invoice, lines) into the data file `tarnik render --data` reads: the three hashes become the
data variables "company", "customer" and "invoice", the lines the detail records "lines".
Field names and values are kept as they are, so the template reads lines.code,
lines.unit_price, invoice.vat_rate and so on."""
import json
import sys


def main():
    src, out = sys.argv[1:3]
    with open(src, encoding="utf-8") as f:
        doc = json.load(f)
    data = {"DataVar": {key: doc[key] for key in ("company", "customer", "invoice")},
            "DetalleVar": {"lines": doc["lines"]}}
    with open(out, "w", encoding="utf-8") as f:
        json.dump(data, f, ensure_ascii=False)


if __name__ == "__main__":
    main()

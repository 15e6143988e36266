#!/usr/bin/env python3
"""embed_templates.py --output FILE NAME=PATH...: writes a C++ source that
holds each page template as the zero-terminated array NAME and its length
NAME + "Size" (without the zero), in the namespace webpages."""
import argparse
import os


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--output", required=True)
    parser.add_argument("templates", nargs="+")
    args = parser.parse_args()
    out = ["// Made by webpages/tools/embed_templates.py; do not edit.", "#include <cstddef>", "",
           "namespace webpages {", ""]
    for entry in args.templates:
        name, path = entry.split("=", 1)
        with open(path, "rb") as f:
            data = f.read()
        out.append("extern const char %s[];" % name)
        out.append("extern const std::size_t %sSize;" % name)
        out.append("const char %s[] = {" % name)
        for start in range(0, len(data), 24):
            out.append("    " + ",".join("0x%02x" % b for b in data[start:start + 24]) + ",")
        out.append("    0x00};")
        out.append("const std::size_t %sSize = %d;" % (name, len(data)))
        out.append("")
    out += ["}  // namespace webpages", ""]
    text = "\n".join(out)
    previous = None
    if os.path.exists(args.output):
        with open(args.output) as f:
            previous = f.read()
    if previous != text:
        with open(args.output, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()

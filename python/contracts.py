"""Writes contracts.cpp: the comment that precedes each declaration in the
library's public headers, by qualified name ("helpers::gzip",
"encryption::CipherHelper::encrypt"), for the docstrings of the Python module.

Usage: contracts.py OUTPUT HEADER...
"""
import re
import sys

NAMESPACE = re.compile(r"^namespace trelmovane::(\w+) \{")
CLASS = re.compile(r"^(?:class|struct) (\w+)\b[^;]*\{")
DECLARATION = re.compile(r"(?:^|[\s*&>])(~?\w+)\(")
SKIP = {"if", "for", "while", "return", "switch", "static_cast", "sizeof", "operator"}


def contracts(header):
    namespace, scope, comment, found = "", None, [], {}
    for raw in open(header, encoding="utf-8"):
        line = raw.strip()
        if match := NAMESPACE.match(line):
            namespace = match.group(1)
        elif line.startswith("//"):
            comment.append(line[2:].removeprefix(" "))
            continue
        elif match := CLASS.match(raw.rstrip()):
            scope = match.group(1)
        elif raw.startswith("};"):
            scope = None
        elif comment and (match := DECLARATION.search(line)) and match.group(1) not in SKIP:
            name = "::".join(filter(None, [namespace, scope if raw.startswith(" ") else None,
                                           match.group(1)]))
            text = "\n".join(comment)
            if text not in found.get(name, ""):
                found[name] = (found.get(name, "") + "\n" + text).strip()
            # A contract over several declarations serves each of them.
            continue
        if not line:
            comment = []
        elif not line.startswith("//") and not DECLARATION.search(line):
            comment = [] if line.endswith(";") or line.endswith("{") else comment
    return found


def main():
    output, headers = sys.argv[1], sys.argv[2:]
    found = {}
    for header in headers:
        for name, text in contracts(header).items():
            found[name] = (found.get(name, "") + "\n" + text).strip()
    with open(output, "w", encoding="utf-8") as out:
        out.write("// Written by python/contracts.py from the public headers.\n")
        out.write('#include <map>\n#include <string>\n\n#include "common.hpp"\n\n')
        out.write("namespace trelmovane::python {\n\nconst char* contract(const char* name) {\n")
        out.write("  static const std::map<std::string, const char*> contracts = {\n")
        for name, text in sorted(found.items()):
            out.write(f'      {{"{name}", R"contract({text})contract"}},\n')
        out.write("  };\n  const auto found = contracts.find(name);\n")
        out.write('  return found == contracts.end() ? "" : found->second;\n}\n\n')
        out.write("}  // namespace trelmovane::python\n")


main()

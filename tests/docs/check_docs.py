#!/usr/bin/env python3
"""Fails when a command the back end registers or an event it emits has no section in docs/, or
when docs/ describes one that no longer exists. Searches the whole src/ tree, wherever the files
live. Each command's section must also say whether it is sync or async as the code registers it,
name only failure keys that the message table holds and the code raises, and name every key that
the command's own body raises."""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
sources = {p: p.read_text(encoding="utf-8", errors="replace")
           for p in sorted((root / "src").rglob("*")) if p.suffix in (".cpp", ".hpp", ".h", ".c")}
text = "\n".join(sources.values())

registrations = {}  # name -> (mode, body text)
for path, source in sources.items():
    for match in re.finditer(r'\.add_(sync|async)\(\s*"([^"]+)"', source):
        depth, end = 1, match.end()
        while depth and end < len(source):
            depth += {"(": 1, ")": -1}.get(source[end], 0)
            end += 1
        registrations[match.group(2)] = (match.group(1), source[match.end():end])
commands = set(registrations)

events = set(re.findall(r'\bemit\(\s*"([^"]+)"', text))
for constant in set(re.findall(r'\bemit\(\s*(?:\w+::)*(k\w+)\s*,', text)):
    found = re.findall(r'\b' + constant + r'\s*=\s*"([^"]+)"', text)
    if not found:
        sys.exit(f"event constant {constant} is emitted but its name was not found under src/")
    events.update(found)

if not commands or not events:
    sys.exit("no command registrations or emitted events found under src/: update tests/docs/check_docs.py "
             "to the way commands are registered and events emitted")


def headings(page):
    return set(re.findall(r'^#{2,3} `([^`]+)`', (root / "docs" / page).read_text(encoding="utf-8"), re.M))


problems = []
for kind, page, actual in (("command", "commands.md", commands), ("event", "events.md", events)):
    documented = headings(page)
    problems += [f"{kind} {n} is not described in docs/{page}" for n in sorted(actual - documented)]
    problems += [f"docs/{page} describes {kind} {n}, which the back end does not have"
                 for n in sorted(documented - actual)]

message_rows = next((t for p, t in sources.items() if p.name == "message_rows.cpp"), "")
message_keys = set(re.findall(r'\{"(backend\.[\w.]+)",', message_rows))
raising_text = "\n".join(t for p, t in sources.items() if p.name != "message_rows.cpp")
if not message_keys:
    sys.exit("no backend. message keys found in message_rows.cpp: update tests/docs/check_docs.py")

page = (root / "docs" / "commands.md").read_text(encoding="utf-8")
for section in re.split(r'^(?=#{2,3} `)', page, flags=re.M):
    heading = re.match(r'#{2,3} `([^`]+)`\n+(\w+)', section)
    if not heading or heading.group(1) not in registrations:
        continue
    name, said = heading.group(1), heading.group(2).lower()
    mode, body = registrations[name]
    if said not in ("sync", "async"):
        problems.append(f"docs/commands.md: {name} does not begin with Sync or Async")
    elif said != mode:
        problems.append(f"docs/commands.md says {name} is {said}, the code registers it {mode}")
    documented_keys = set(re.findall(r'`(backend\.[\w.]+\w)`', section))
    for key in sorted(documented_keys):
        if key not in message_keys:
            problems.append(f"docs/commands.md: {name} names {key}, which the message table lacks")
        elif f'"{key}"' not in raising_text:
            problems.append(f"docs/commands.md: {name} names {key}, which no code raises")
    for key in sorted(set(re.findall(r'"(backend\.[\w.]+)"', body)) - documented_keys):
        problems.append(f"docs/commands.md: {name} raises {key} but does not name it")
if problems:
    sys.exit("\n".join(problems))
print(f"docs/ describes all {len(commands)} commands and {len(events)} events")

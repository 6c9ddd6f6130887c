"""The front end's Objective-C messages against the allow-list of messages
(macos/messages.txt): each one sent, or answered by a class of the front
end's own, with the types Apple declares for it, and each one listed used.
Read from the sources, for check.py.
"""
import re

# The allow-list of Objective-C messages, and the sources whose messages it lists.
MESSAGES = "macos/messages.txt"
FRONT_END = ("src/front",)


def calls(text):
    """(function, template arguments or None, [arguments]) of each send and send_super call."""
    found = []
    for match in re.finditer(r"\b(send|send_super)\b\s*(<)?", text):
        at, types = match.end(), None
        if match.group(2):
            depth, start = 1, at
            while depth:
                depth += {"<": 1, ">": -1}.get(text[at], 0)
                at += 1
            types = " ".join(text[start:at - 1].split())
        while text[at].isspace():
            at += 1
        if text[at] != "(":
            continue
        depth, at, arguments = 1, at + 1, []
        piece = at
        while depth:
            c = text[at]
            if c in "([{":
                depth += 1
            elif c in ")]}":
                depth -= 1
            elif c == "," and depth == 1:
                arguments.append(text[piece:at])
                piece = at + 1
            elif c == '"':
                at += 1
                while text[at] != '"':
                    at += 2 if text[at] == "\\" else 1
            at += 1
        arguments.append(text[piece:at - 1])
        found.append((match.group(1), types, [" ".join(a.split()) for a in arguments]))
    return found


def read_messages(path):
    """selector -> (kind, types) of the allow-list of messages."""
    listed = {}
    for number, line in enumerate(path.read_text().splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        kind, selector, types = line.split(None, 2)
        if kind not in ("send", "implements") or (kind, selector) in listed:
            raise ValueError(f"{path.name} line {number}: {line}")
        listed[(kind, selector)] = " ".join(types.split())
    return listed


def check_messages(source, notes):
    """Every message the front end sends, or a class of its own answers, is on
    the allow-list with the types Apple declares for it, and every one listed is used."""
    listed = read_messages(source / MESSAGES)
    problems, used = [], set()
    files = sorted(p for room in FRONT_END for p in (source / room).glob("*.[ch]pp"))
    for path in files:
        text = path.read_text()
        name = path.relative_to(source)
        for function, types, arguments in calls(text):
            where = 2 if function == "send_super" else 1
            if len(arguments) <= where:
                continue
            fixed = re.fullmatch(r'sel<"([^"]+)">\(\)', arguments[where])
            if not fixed:
                if arguments[where] != "SEL op":  # the bridge's own definitions
                    problems.append(f"{name}: a message without a fixed selector: "
                                    f"{', '.join(arguments)}")
                continue
            selector = fixed.group(1)
            if types is None and len(arguments) > where + 1:
                problems.append(f"{name}: {selector} is sent with argument types left to C++")
                continue
            parts = [p.strip() for p in (types or "id").split(",")]
            sent = f"{parts[0]}({', '.join(parts[1:])})"
            used.add(("send", selector))
            wanted = listed.get(("send", selector))
            if wanted is None:
                problems.append(f"{name}: {selector} is not on the allow-list of messages")
            elif wanted != sent:
                problems.append(f"{name}: {selector} is sent as {sent}, declared {wanted}")
        for selector, encoding in re.findall(
                r'class_addMethod\(\s*\w+,\s*sel<"([^"]+)">\(\),\s*[^,]+,\s*"([^"]+)"\)', text):
            used.add(("implements", selector))
            wanted = listed.get(("implements", selector))
            if wanted is None:
                problems.append(f"{name}: {selector} is implemented but not on the allow-list")
            elif wanted != encoding:
                problems.append(f"{name}: {selector} is implemented as {encoding}, "
                                f"declared {wanted}")
        for selector in re.findall(r'sel<"([^"]+)">', text):
            if ("send", selector) not in listed and ("implements", selector) not in listed:
                problems.append(f"{name}: {selector} is not on the allow-list of messages")
    problems += [f"{kind} {selector} is listed but not used" for kind, selector in listed
                 if (kind, selector) not in used]
    if not problems:
        notes.append(f"{sum(k == 'send' for k, _ in listed)} messages sent and "
                     f"{sum(k == 'implements' for k, _ in listed)} answered, each with its "
                     "declared types")
    return sorted(set(problems))

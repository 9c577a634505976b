#!/usr/bin/env python3
"""Writes data/commands.json, the console's command documentation, from
COMMAND DOCS of a running Redis 7.0.

Run by hand when the documentation needs regenerating:

    redis-server --port 16399 --bind 127.0.0.1 --save '' &
    tools/gen_command_docs.py --port 16399 --output data/commands.json

The file is one JSON object: a command name in lower case ("get"), or a
container and one of its subcommands joined by a blank ("client list"),
mapped to the HTML fragment of its page. Pages link each other with
site-relative addresses "/commands/<name>", a subcommand's name joined to its
container's by "-" ("/commands/client-list"). The output depends only on the
server's answer, so running this again against the same server version gives
the same bytes.
"""

import argparse
import html
import json
import os
import re
import sys
import tempfile

from gen_command_table import EXPECTED_COMMANDS, EXPECTED_SUBCOMMANDS, Resp, pairs_to_dict, summary_text


def esc(text):
    return html.escape(text, quote=True)


def link_name(full_name):
    return full_name.replace(" ", "-")


class Linker:
    """Turns `CODE` spans of a server text into <code>; with links on, spans
    that name a documented command become links to its page (history texts
    name options such as `GET` the same way, so only texts that name
    commands link)."""

    def __init__(self, names, links=True):
        self.names = names
        self.links = links

    def __call__(self, text):
        out = []
        for i, part in enumerate(text.split("`")):
            if i % 2 == 0:
                out.append(esc(part))
                continue
            # "!" marks an argument of a command, not a command.
            word = part.lstrip("!")
            key = word.lower()
            if self.links and not part.startswith("!") and key in self.names:
                out.append('<a href="/commands/%s">%s</a>' % (esc(link_name(key)), esc(word)))
            else:
                out.append("<code>%s</code>" % esc(word))
        return "".join(out)


def argument_text(arg):
    kind = arg.get("type")
    flags = arg.get("flags") or []
    token = arg.get("token")
    if kind == "pure-token":
        text = '<span class="name">%s</span>' % esc(token)
    elif kind in ("oneof", "block"):
        children = [argument_text(pairs_to_dict(child)) for child in arg.get("arguments") or []]
        text = (" | " if kind == "oneof" else " ").join(children)
        if kind == "oneof" and ("optional" not in flags or token):
            text = "&lt;" + text + "&gt;"
        if token:
            text = '<span class="name">%s</span> %s' % (esc(token), text)
    else:
        name = arg.get("display_text") or arg.get("name")
        text = '<span class="arg">%s</span>' % esc(name)
        if token:
            text = '<span class="name">%s</span> %s' % (esc(token), text)
    if "multiple" in flags:
        repeat = text
        if "multiple_token" not in flags and token:
            repeat = text.split(" ", 1)[-1] if kind not in ("oneof", "block") else text
        text = "%s [%s ...]" % (text, repeat)
    if "optional" in flags:
        text = "[" + text + "]"
    return text


def fragment(full_name, doc, link, code, subcommands, container):
    parts = []
    title = full_name.upper()
    parts.append("<h1>%s</h1>" % esc(title))
    syntax = [esc(title)] + [argument_text(pairs_to_dict(a)) for a in doc.get("arguments") or []]
    parts.append('<pre class="command-syntax">%s</pre>' % " ".join(syntax))
    meta = ['<div class="metadata">']
    meta.append("<p><strong>Available since:</strong> %s</p>" % esc(doc.get("since", "")))
    if doc.get("complexity"):
        meta.append("<p><strong>Time complexity:</strong> %s</p>" % code(doc["complexity"]))
    meta.append("<p><strong>Group:</strong> %s</p>" % esc(doc.get("group", "")))
    if doc.get("deprecated_since"):
        text = "<p><strong>Deprecated since:</strong> %s" % esc(doc["deprecated_since"])
        if doc.get("replaced_by"):
            text += "; replaced by %s" % link(doc["replaced_by"])
        meta.append(text + "</p>")
    meta.append("</div>")
    parts.append("".join(meta))
    parts.append("<p>%s</p>" % code(summary_text(doc.get("summary"))))
    if container:
        parts.append('<p>A subcommand of <a href="/commands/%s">%s</a>.</p>' % (esc(container), esc(container.upper())))
    if subcommands:
        items = []
        for sub in sorted(subcommands):
            key = full_name + " " + sub
            items.append('<li><a href="/commands/%s">%s</a>: %s</li>' % (
                esc(link_name(key)), esc(key.upper()), code(summary_text(subcommands[sub].get("summary")))))
        parts.append("<h2>Subcommands</h2><ul>%s</ul>" % "".join(items))
    history = doc.get("history") or []
    if history:
        rows = "".join("<tr><td>%s</td><td>%s</td></tr>" % (esc(v), code(t)) for v, t in history)
        parts.append("<h2>History</h2><table><tr><th>Version</th><th>Change</th></tr>%s</table>" % rows)
    return "\n".join(parts)


def read_docs(host, port):
    """Every command and subcommand as (name, container or None, doc, subcommands)."""
    raw = pairs_to_dict(Resp(host, port).command("COMMAND", "DOCS"))
    entries = []
    for name in sorted(raw):
        doc = pairs_to_dict(raw[name])
        subs = {}
        for full, subflat in pairs_to_dict(doc.get("subcommands") or []).items():
            subs[full.split("|", 1)[1].lower()] = pairs_to_dict(subflat)
        lower = name.lower()
        entries.append((lower, None, doc, subs))
        for sub in sorted(subs):
            entries.append((lower + " " + sub, lower, subs[sub], {}))
    return entries


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=6379)
    parser.add_argument("--output", help="file to replace (default: standard output)")
    args = parser.parse_args()

    entries = read_docs(args.host, args.port)
    commands = [e for e in entries if e[1] is None]
    subcommands = [e for e in entries if e[1] is not None]
    if len(commands) != EXPECTED_COMMANDS or len(subcommands) != EXPECTED_SUBCOMMANDS:
        sys.exit("refusing to write the documentation: %d commands and %d subcommands, expected %d and %d"
                 % (len(commands), len(subcommands), EXPECTED_COMMANDS, EXPECTED_SUBCOMMANDS))
    names = {e[0] for e in entries}
    link = Linker(names)
    code = Linker(names, links=False)
    pages = {name: fragment(name, doc, link, code, subs, container) for name, container, doc, subs in entries}
    text = json.dumps(pages, ensure_ascii=False, sort_keys=True, indent=1) + "\n"

    if not args.output:
        sys.stdout.write(text)
        return
    folder = os.path.dirname(os.path.abspath(args.output))
    with tempfile.NamedTemporaryFile("w", dir=folder, delete=False, encoding="utf-8") as tmp:
        tmp.write(text)
    os.chmod(tmp.name, 0o644)
    os.replace(tmp.name, args.output)


if __name__ == "__main__":
    main()

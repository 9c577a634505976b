#!/usr/bin/env python3
"""Writes src/model/CommandTable.cpp from COMMAND DOCS of a running Redis 7.0.

Run by hand when the table needs regenerating:

    redis-server --port 16399 --bind 127.0.0.1 --save '' &
    tools/gen_command_table.py --port 16399 --output src/model/CommandTable.cpp

The server gives names, versions, groups and summaries; the flags below
(read-only, takes arguments, what the second word is) are Dravo's own and
are applied here, so a server of another version cannot change them.
"""

import argparse
import io
import os
import socket
import sys
import tempfile

READ_ONLY = set("""
bitcount bitfield_ro bitpos dbsize dump eval_ro evalsha_ro exists expiretime
fcall_ro geodist geohash geopos georadius_ro georadiusbymember_ro geosearch get
getbit getrange hexists hget hgetall hkeys hlen hmget hrandfield hscan hstrlen
hvals keys lcs lindex llen lolwut lpos lrange mget pexpiretime pfcount pttl
randomkey scan scard sdiff sinter sintercard sismember smembers smismember
sort_ro srandmember sscan strlen substr sunion touch ttl type xlen xpending
xrange xread xrevrange zcard zcount zdiff zinter zintercard zlexcount zmscore
zrandmember zrange zrangebylex zrangebyscore zrank zrevrange zrevrangebylex
zrevrangebyscore zrevrank zscan zscore zunion
""".split())

NO_ARGUMENTS = set("""
acl asking bgrewriteaof bgsave client cluster command config dbsize debug
discard exec failover flushall flushdb function hello info lastsave latency
lolwut memory module monitor multi object pfselftest ping pubsub punsubscribe
quit randomkey readonly readwrite replconf reset role save script shutdown
slowlog sunsubscribe sync time unsubscribe unwatch xgroup xinfo
""".split())

SECOND_WORD_UNKNOWN = set("""
asking auth bgrewriteaof bgsave bitop blmpop bzmpop dbsize debug discard echo
eval eval_ro evalsha evalsha_ro exec failover fcall fcall_ro flushall flushdb
hello info keys lastsave lmpop lolwut migrate monitor mset msetnx multi pfdebug
pfselftest ping psubscribe psync publish punsubscribe quit randomkey readonly
readwrite replconf replicaof reset role save scan select shutdown sintercard
slaveof spublish ssubscribe subscribe sunsubscribe swapdb sync time unsubscribe
unwatch wait xread xreadgroup zdiff zinter zintercard zmpop zunion
""".split())

# Subcommands that take arguments, and those whose next word is a key name.
SUB_REQUIRES_ARGUMENT = {
    "acl": "deluser dryrun getuser setuser",
    "client": "caching kill no-evict pause reply setname tracking unblock",
    "cluster": "addslots addslotsrange count-failure-reports countkeysinslot delslots "
               "delslotsrange forget getkeysinslot keyslot meet replicas replicate "
               "set-config-epoch setslot slaves",
    "command": "",
    "config": "get set",
    "function": "delete load restore",
    "latency": "graph history",
    "memory": "usage",
    "module": "load loadex unload",
    "object": "encoding freq idletime refcount",
    "pubsub": "",
    "script": "debug exists load",
    "slowlog": "",
    "xgroup": "create createconsumer delconsumer destroy setid",
    "xinfo": "consumers groups stream",
}
SUB_KEY = {
    "memory": "usage",
    "object": "encoding freq idletime refcount",
    "xgroup": "create createconsumer delconsumer destroy setid",
    "xinfo": "consumers groups stream",
}

EXPECTED_COMMANDS = 240
EXPECTED_SUBCOMMANDS = 126


class RespError(Exception):
    pass


class Resp:
    """Just enough RESP2 to send one command and read its reply."""

    def __init__(self, host, port):
        self.sock = socket.create_connection((host, port), timeout=10)
        self.buf = b""

    def command(self, *words):
        out = b"*%d\r\n" % len(words)
        for w in words:
            w = w.encode() if isinstance(w, str) else w
            out += b"$%d\r\n%s\r\n" % (len(w), w)
        self.sock.sendall(out)
        return self._value()

    def _line(self):
        while b"\r\n" not in self.buf:
            self._fill()
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise RespError("connection closed")
        self.buf += chunk

    def _value(self):
        line = self._line()
        kind, rest = line[:1], line[1:]
        if kind == b"+":
            return rest.decode()
        if kind == b"-":
            raise RespError(rest.decode())
        if kind == b":":
            return int(rest)
        if kind == b"$":
            n = int(rest)
            if n < 0:
                return None
            while len(self.buf) < n + 2:
                self._fill()
            data, self.buf = self.buf[:n], self.buf[n + 2:]
            return data.decode()
        if kind == b"*":
            n = int(rest)
            return None if n < 0 else [self._value() for _ in range(n)]
        raise RespError("unexpected reply type %r" % kind)


def pairs_to_dict(flat):
    return {flat[i]: flat[i + 1] for i in range(0, len(flat), 2)}


def summary_text(raw):
    text = (raw or "").strip()
    if not text.endswith("."):
        text += "."
    return text


def read_docs(host, port):
    docs = pairs_to_dict(Resp(host, port).command("COMMAND", "DOCS"))
    commands = {}
    for name, flat in docs.items():
        doc = pairs_to_dict(flat)
        entry = {
            "since": doc["since"],
            "summary": summary_text(doc.get("summary")),
            "group": doc["group"],
            "subcommands": {},
        }
        for full, subflat in pairs_to_dict(doc.get("subcommands") or []).items():
            sub = pairs_to_dict(subflat)
            short = full.split("|", 1)[1].lower()
            entry["subcommands"][short] = {
                "since": sub["since"],
                "summary": summary_text(sub.get("summary")),
                "group": sub["group"],
            }
        commands[name.lower()] = entry
    return commands


def cpp_string(text):
    out = []
    for ch in text.encode("utf-8"):
        c = chr(ch)
        if c == "\\" or c == '"':
            out.append("\\" + c)
        elif 0x20 <= ch < 0x7F:
            out.append(c)
        else:
            out.append("\\%03o" % ch)
    return '"' + "".join(out) + '"'


def bool_text(value):
    return "true" if value else "false"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=6379)
    parser.add_argument("--output", help="file to replace (default: standard output)")
    args = parser.parse_args()

    commands = read_docs(args.host, args.port)
    names = sorted(commands)
    containers = [n for n in names if commands[n]["subcommands"]]
    sub_total = sum(len(commands[n]["subcommands"]) for n in names)

    problems = []
    if len(names) != EXPECTED_COMMANDS:
        problems.append("%d commands, expected %d" % (len(names), EXPECTED_COMMANDS))
    if sub_total != EXPECTED_SUBCOMMANDS:
        problems.append("%d subcommands, expected %d" % (sub_total, EXPECTED_SUBCOMMANDS))
    if set(containers) != set(SUB_REQUIRES_ARGUMENT):
        problems.append("containers differ: %s" % sorted(set(containers) ^ set(SUB_REQUIRES_ARGUMENT)))
    if not set(containers) <= NO_ARGUMENTS:
        problems.append("a container is marked as taking arguments")
    for listed in (READ_ONLY, NO_ARGUMENTS, SECOND_WORD_UNKNOWN):
        missing = listed - set(names)
        if missing:
            problems.append("unknown names in a flag list: %s" % sorted(missing))
    if problems:
        sys.exit("refusing to write the table: " + "; ".join(problems))

    out = io.StringIO()
    w = out.write
    w("// Generated by tools/gen_command_table.py from COMMAND DOCS of Redis 7.0.\n")
    w("// Do not edit by hand: change the tool and run it again.\n\n")
    w('#include "model/CommandTable.h"\n\nnamespace dravo::commandtable {\n\n')

    w("const std::array<Row, %d> subcommandRows = {{\n" % sub_total)
    first_sub = {}
    index = 0
    for name in containers:
        first_sub[name] = index
        required = set(SUB_REQUIRES_ARGUMENT[name].split())
        keyed = set(SUB_KEY.get(name, "").split())
        for sub in sorted(commands[name]["subcommands"]):
            info = commands[name]["subcommands"][sub]
            second = "SecondArgumentType::Kind::key" if sub in keyed else "SecondArgumentType::Kind::unknown"
            w("    {%s, %s, %s, %s, false, %s, %s, 0, 0},\n" % (
                cpp_string(sub), cpp_string(info["since"]), cpp_string(info["summary"]),
                cpp_string(commands[name]["group"]), bool_text(sub in required), second))
            index += 1
    w("}};\n\n")

    w("const std::array<Row, %d> commandRows = {{\n" % len(names))
    for name in names:
        info = commands[name]
        subs = info["subcommands"]
        if subs:
            second = "SecondArgumentType::Kind::builtin"
        elif name in SECOND_WORD_UNKNOWN:
            second = "SecondArgumentType::Kind::unknown"
        else:
            second = "SecondArgumentType::Kind::key"
        w("    {%s, %s, %s, %s, %s, %s, %s, %d, %d},\n" % (
            cpp_string(name), cpp_string(info["since"]), cpp_string(info["summary"]),
            cpp_string(info["group"]), bool_text(name in READ_ONLY),
            bool_text(name not in NO_ARGUMENTS), second,
            first_sub.get(name, 0), len(subs)))
    w("}};\n\n} // namespace dravo::commandtable\n")

    if not args.output:
        sys.stdout.write(out.getvalue())
        return
    # Replace the table only once it is complete.
    folder = os.path.dirname(os.path.abspath(args.output))
    with tempfile.NamedTemporaryFile("w", dir=folder, delete=False, encoding="utf-8") as tmp:
        tmp.write(out.getvalue())
    os.chmod(tmp.name, 0o644)
    os.replace(tmp.name, args.output)


if __name__ == "__main__":
    main()

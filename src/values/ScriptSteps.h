#pragma once

// The beginning of a server script that writes a key in several steps, so
// that a refusal at any step leaves the key as it was.
//
// A script's writes are not undone when a later one fails, so every refusal
// has to come before the first write. The server's access rules are checked
// per command: `refuseAnyStep(step, …)` takes each command the script will
// write with (a table of the command and its arguments) and ends the script
// before anything is written when the user may not run one of them, with the
// server's own words for such a refusal, naming the command.
//
// Servers before 7.0 cannot be asked (they have no redis.acl_check_cmd):
// there the script writes nothing and replies DRAVO_SCRIPT_CANNOT_CHECK, and
// the write is made as a transaction instead (`sendCheckedWrite`), which the
// server refuses whole.
//
// The other refusals need no check: a script is refused for memory only at
// its first write (once it has written, the server lets it finish), and a
// read-only replica, a failing disk or too few replicas refuse every write
// alike, hence the first.
#define DRAVO_SCRIPT_CANNOT_CHECK "DRAVO-CANNOT-CHECK-RIGHTS"

#define DRAVO_LUA_REFUSE_ANY_STEP                                                                 \
    "if not redis.acl_check_cmd then return redis.status_reply('" DRAVO_SCRIPT_CANNOT_CHECK "') end\n" \
    "local function refuseAnyStep(...)\n"                                                         \
    "  for _, step in ipairs({...}) do\n"                                                         \
    "    if not redis.acl_check_cmd(unpack(step)) then\n"                                         \
    "      error({err = \"NOPERM this user has no permissions to run the '\" .. "                 \
    "string.lower(step[1]) .. \"' command\"})\n"                                                  \
    "    end\n"                                                                                   \
    "  end\n"                                                                                     \
    "end\n"

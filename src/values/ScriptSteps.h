#pragma once

// The beginning of a server script that writes a key in several steps, so
// that a refusal at any step leaves the key as it was.
//
// A script's writes are not undone when a later one fails, so every refusal
// has to come before the first write. The server's access rules are checked
// per command: `refuseAnyStep(step, …)` takes each command the script will
// write with (a table of the command and its arguments) and runs the first
// one the user may not run, before anything is written, so that the
// server's own refusal ends the script. Servers before 7.0 cannot be asked
// (they have no redis.acl_check_cmd); there the steps run as they are.
//
// The other refusals need no check: a script is refused for memory only at
// its first write (once it has written, the server lets it finish), and a
// read-only replica, a failing disk or too few replicas refuse every write
// alike, hence the first.
#define DRAVO_LUA_REFUSE_ANY_STEP                                                       \
    "local function refuseAnyStep(...)\n"                                               \
    "  if not redis.acl_check_cmd then return end\n"                                    \
    "  for _, step in ipairs({...}) do\n"                                               \
    "    if not redis.acl_check_cmd(unpack(step)) then redis.call(unpack(step)) end\n" \
    "  end\n"                                                                           \
    "end\n"

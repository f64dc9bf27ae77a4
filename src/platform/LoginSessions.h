// The login sessions that systemd-logind keeps, as its records under /run/systemd say.
#pragma once

#include <sys/types.h>

namespace kolba::platform {

// Some session of `uid` that logind holds active now is an X11 session on the local
// display `number` (":N" in its record). False where logind keeps no records.
bool ActiveX11SessionOn(uid_t uid, int number);

}  // namespace kolba::platform

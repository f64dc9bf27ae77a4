// Asking systemd-logind (sd-login) whether a user has an active X11 session on a display.
#include "platform/LoginSessions.h"

#include "platform/DisplayName.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <systemd/sd-login.h>

namespace kolba::platform {

namespace {

// A string that sd-login hands out, freed at scope end.
struct SdText {
    char* text = nullptr;
    ~SdText() { std::free(text); }
    bool is(const char* value) const { return text && std::strcmp(text, value) == 0; }
};

}  // namespace

bool ActiveX11SessionOn(uid_t uid, int number)
{
    char** sessions = nullptr;
    const int n = sd_uid_get_sessions(uid, 0, &sessions);
    bool found = false;
    for (int i = 0; i < n && sessions; ++i) {
        uid_t owner = 0;
        SdText type, state, display;
        if (!found && sd_session_get_uid(sessions[i], &owner) >= 0 && owner == uid &&
            sd_session_get_type(sessions[i], &type.text) >= 0 && type.is("x11") &&
            sd_session_get_state(sessions[i], &state.text) >= 0 && state.is("active") &&
            sd_session_get_display(sessions[i], &display.text) >= 0 && display.text) {
            const auto on = LocalDisplayNumber(display.text);
            found = on && *on == number;
        }
        std::free(sessions[i]);
    }
    std::free(sessions);
    return found;
}

}  // namespace kolba::platform

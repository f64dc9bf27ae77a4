// Scope guards of the gallery form: the work value's no_change flag, a
// dataset's disabled controls, and one edited-and-posted record.
#pragma once

#include "platform/vcl/MemData.h"

#include <utility>

namespace kolba::workspace::gallery {

// Sets a flag for the scope; clears it at the end, also on an error.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~FlagScope() { m_flag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
};

// Disables a dataset's controls for the scope.
class ControlsOff {
public:
    explicit ControlsOff(TMemData& ds) : m_ds(ds) { m_ds.DisableControls(); }
    ~ControlsOff() { m_ds.EnableControls(); }
    ControlsOff(const ControlsOff&) = delete;
    ControlsOff& operator=(const ControlsOff&) = delete;

private:
    TMemData& m_ds;
};

// Edits the current record, lets write fill it, posts; cancels on an error.
template <class F> void EditRecord(TMemData& ds, F&& write)
{
    ds.Edit();
    try {
        std::forward<F>(write)(ds);
        ds.Post();
    } catch (...) {
        if (ds.State() == TDataSetState::Edit)
            ds.Cancel();
        throw;
    }
}

// Goes to the first record, then to the record whose field equals id (as text).
inline bool LocateId(TMemData& ds, const char* field, int id)
{
    if (!ds.Active() || ds.RecordCount() == 0)
        return false;
    ds.First();
    return ds.Locate(QString::fromLatin1(field), QString::number(id));
}

}  // namespace kolba::workspace::gallery

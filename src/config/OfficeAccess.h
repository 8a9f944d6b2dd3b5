#pragma once
// Who may do the office's actions on one station (return, block, unblock, replace, void, the
// roster's import, ranges): the members of the Unix group that sysset.ini names
// (station_setting::kOfficeGroup, "numora-office" unless set). A process is a member when the
// group is its effective group or one of its supplementary groups, as the kernel gave them at
// login: a member added later counts from the next login. Where the operator's own account can
// write the journal file this is a guard against mistakes, not against the operator; a shared
// server enforces the roles itself (numora_station, numora_office).

#include <string>
#include <string_view>

#include "base/Text.h"
#include "config/SettingsFile.h"

namespace numora::config {

class OfficeAccess {
public:
    enum class Verdict { Allowed, NoSuchGroup, NotAMember };

    // This process's access to the office's actions through `group`.
    static OfficeAccess OfThisProcess(std::string_view group);
    // The same through the group that `settings` names.
    static OfficeAccess OfThisProcess(const SettingsFile& settings);

    Verdict verdict() const { return verdict_; }
    bool allowed() const { return verdict_ == Verdict::Allowed; }
    const std::string& group() const { return group_; }
    const std::string& user() const { return user_; }
    // Why not, for the operator; empty when allowed.
    base::Sentence sentence() const;

private:
    Verdict verdict_ = Verdict::NotAMember;
    std::string group_;
    std::string user_;  // the process's login (its user id when it has no name)
};

}  // namespace numora::config

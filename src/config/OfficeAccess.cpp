/*
 * Decides once, when the object is made, whether this process belongs to the office's group, and
 * keeps the verdict with the names its message needs. OfThisProcess looks up the login and the
 * group id, then compares that id with the process's own groups; later changes do not alter an
 * existing object.
 */
#include "config/OfficeAccess.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "config/ConfigMessages.h"
#include "config/StationFiles.h"

namespace numora::config {

namespace {

// The group's id, if the system knows the group.
bool GroupId(const std::string& name, gid_t& id) {
    if (name.empty()) return false;
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    while (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
    // A lookup that fails for another reason also ends here, so it is reported as a missing group
    // and access is refused.
    if (found == nullptr) return false;
    id = found->gr_gid;
    return true;
}

std::string ThisLogin() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    const uid_t uid = ::geteuid();
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
    // An account without an entry, say uid 1001, is shown as "1001".
    return found != nullptr ? std::string(found->pw_name) : std::to_string(uid);
}

bool ThisProcessIsIn(gid_t id) {
    // Tested separately because getgroups need not list the effective group.
    if (::getegid() == id) return true;
    // A size of 0 only asks for the number of groups, which sizes the array for the second call.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, id) != groups.begin() + got;
}

}  // namespace

OfficeAccess OfficeAccess::OfThisProcess(std::string_view group) {
    OfficeAccess access;
    access.group_ = std::string(group);
    access.user_ = ThisLogin();
    gid_t id = 0;
    if (!GroupId(access.group_, id)) access.verdict_ = Verdict::NoSuchGroup;
    else access.verdict_ = ThisProcessIsIn(id) ? Verdict::Allowed : Verdict::NotAMember;
    return access;
}

OfficeAccess OfficeAccess::OfThisProcess(const SettingsFile& settings) {
    return OfThisProcess(settings.Read(station_setting::kOfficeGroup));
}

base::Sentence OfficeAccess::sentence() const {
    switch (verdict_) {
    case Verdict::Allowed: return {};
    case Verdict::NoSuchGroup: return base::Sentence(msg::OfficeGroupMissing, {base::Verbatim(group_)});
    case Verdict::NotAMember: return base::Sentence(msg::OfficeNotAMember, {base::Verbatim(user_), base::Verbatim(group_)});
    }
    return {};
}

}  // namespace numora::config

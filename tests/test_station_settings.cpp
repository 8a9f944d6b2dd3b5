// The station file: which journal a station writes to, under which name.
#include <gtest/gtest.h>

#include "config/StationSettings.h"
#include "issuing/Messages.h"
#include "support/TestSupport.h"

using namespace numora;
using namespace numora::issuing;
using numora::config::LoadStationSettings;
using numora::config::StationSettings;
using numora::config::kStationFileName;

namespace {

TEST(StationSettings, FilesAndWhatTheyMean) {
    using B = StationSettings::Backend;
    struct Case {
        const char* name;
        const char* file;  // nullptr: no file
        B backend;
        const char* connection;
        const char* station;
        bool createRanges;
        std::string_view problem;  // the problem's sentence, empty when none
        bool replicationRequired = false;
    };
    const Case cases[] = {
        {"no file: one station on its own", nullptr, B::Sqlite, "", "host-7", false, ""},
        {"sqlite, named", "[journal]\nbackend=sqlite\nstation=desk-1\n", B::Sqlite, "", "desk-1", false, ""},
        {"postgresql with a service", "[JOURNAL]\nBackend = PostgreSQL\nconnection = service=numora\ncreate_ranges=1\n",
         B::Postgresql, "service=numora", "host-7", true, ""},
        {"postgresql without a connection", "[journal]\nbackend=postgresql\n", B::Postgresql, "", "host-7", false,
         msg::StationConnectionMissing},
        {"password keyword", "[journal]\nbackend=postgresql\nconnection=host=db user=desk password=secret\n",
         B::Postgresql, "host=db user=desk password=secret", "host-7", false, msg::StationPasswordInFile},
        {"password in a URI", "[journal]\nbackend=postgresql\nconnection=postgresql://desk:secret@db/numora\n",
         B::Postgresql, "postgresql://desk:secret@db/numora", "host-7", false, msg::StationPasswordInFile},
        {"password as a URI parameter", "[journal]\nbackend=postgresql\nconnection=postgresql://db/numora?password=x\n",
         B::Postgresql, "postgresql://db/numora?password=x", "host-7", false, msg::StationPasswordInFile},
        {"a URI without a password", "[journal]\nbackend=postgresql\nconnection=postgresql://desk@db/numora\n",
         B::Postgresql, "postgresql://desk@db/numora", "host-7", false, ""},
        {"unknown backend", "[journal]\nbackend=mysql\n", B::Sqlite, "", "host-7", false, msg::StationBackendUnknown},
        {"a station name of letters, digits, - _ .", "[journal]\nstation=Desk_2.east-1\n", B::Sqlite, "", "Desk_2.east-1",
         false, ""},
        {"a station name with a blank and a slash", "[journal]\nstation=a b/c\n", B::Sqlite, "", "a b/c", false,
         msg::StationValueInvalid},
        {"a station name in Chinese", "[journal]\nstation=前台\n", B::Sqlite, "", "前台", false, ""},
        {"a station name with a quote", "[journal]\nstation=desk\"1\n", B::Sqlite, "", "desk\"1", false,
         msg::StationValueInvalid},
        {"create_ranges neither 0 nor 1", "[journal]\ncreate_ranges=yes\n", B::Sqlite, "", "host-7", false,
         msg::StationValueInvalid},
        {"several hosts, replication required: the string as written",
         "[journal]\nbackend=postgresql\nconnection=host=db1,db2 port=5432,5433 target_session_attrs=read-write "
         "dbname=numora\nreplication=Required\n",
         B::Postgresql, "host=db1,db2 port=5432,5433 target_session_attrs=read-write dbname=numora", "host-7", false, "",
         true},
        {"replication none", "[journal]\nbackend=postgresql\nconnection=service=numora\nreplication=none\n",
         B::Postgresql, "service=numora", "host-7", false, ""},
        {"replication required without a server", "[journal]\nreplication=required\n", B::Sqlite, "", "host-7",
         false, msg::StationValueInvalid, true},
        {"replication neither none nor required",
         "[journal]\nbackend=postgresql\nconnection=service=numora\nreplication=async\n", B::Postgresql,
         "service=numora", "host-7", false, msg::StationValueInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir.file(kStationFileName);
        if (c.file) test::WriteFile(path, c.file);
        const StationSettings s = LoadStationSettings(path, "host-7");
        EXPECT_EQ(s.backend, c.backend);
        EXPECT_EQ(s.connection, c.connection);
        EXPECT_EQ(s.station, c.station);
        EXPECT_EQ(s.createRanges, c.createRanges);
        EXPECT_EQ(s.replicationRequired, c.replicationRequired);
        if (c.problem.empty()) EXPECT_EQ(s.problem, "");
        else EXPECT_EQ(s.problem.pattern(), c.problem) << s.problem;
        EXPECT_EQ(s.problem.InChinese().find("secret"), std::string::npos) << "a password shown: " << s.problem;
    }
}

}  // namespace

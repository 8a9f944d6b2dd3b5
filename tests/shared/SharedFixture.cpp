#include "shared/SharedFixture.h"

#include "journal/postgresql/PgAdmin.h"
#include "support/BedPolicy.h"

namespace numora::test {

std::unique_ptr<PgTestCluster> SharedTest::cluster_;
std::string SharedTest::setUpFailure_;
int SharedTest::databases_ = 0;

void SharedTest::SetUpTestSuite() {
    try {
        cluster_ = std::make_unique<PgTestCluster>();
    } catch (const std::exception& e) {
        setUpFailure_ = e.what();
    }
}

void SharedTest::TearDownTestSuite() { cluster_.reset(); }

void SharedTest::SetUp() {
    if (!cluster_) BED_UNAVAILABLE("the PostgreSQL test cluster did not start: " + setUpFailure_);
    if (!cluster_->Running()) cluster_->Start();
    database_ = "t" + std::to_string(++databases_);
    cluster_->CreateDatabase(database_);
}

std::unique_ptr<journal::pg::PgJournal> SharedTest::station(const std::string& login, bool mayCreateRanges) {
    journal::pg::PgJournalOptions options;
    options.conninfo = conninfo(login);
    options.station = login;
    options.mayCreateRanges = mayCreateRanges;
    return std::make_unique<journal::pg::PgJournal>(std::move(options));
}

journal::pg::Range SharedTest::createRange(const std::string& first, std::int64_t length, bool skip4) {
    return journal::pg::PgAdmin(conninfo("admin")).CreateRange(first, length, skip4);
}

std::vector<std::string> SharedTest::query(const std::string& sql, const std::string& login) {
    return test::QueryRows(conninfo(login), sql);
}

std::string SharedTest::sqlstateOf(const std::string& sql, const std::string& login) {
    journal::pg::Connection c(conninfo(login));
    c.open();
    try {
        c.exec(sql.c_str());
    } catch (const journal::pg::PgError& e) {
        return e.sqlstate().empty() ? "no sqlstate: " + std::string(e.what()) : e.sqlstate();
    }
    return "";
}

journal::AllocationRequest Request(const std::string& number, std::int64_t length, bool skip4,
                                   const std::string& serial) {
    journal::AllocationRequest r;
    r.stationNumber = number;
    r.length = length;
    r.skip4 = skip4;
    r.batch = "b1";
    r.serial = serial;
    r.sector = 1;
    r.block = 2;
    return r;
}

}  // namespace numora::test

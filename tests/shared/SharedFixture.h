#pragma once
// The shared-journal tests' fixture: one PostgreSQL cluster per test suite, one fresh database
// with the journal schema per test, and raw SQL for what the API does not show.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "journal/postgresql/PgConnection.h"
#include "journal/postgresql/PgJournal.h"
#include "support/PgTestCluster.h"

namespace numora::test {

// A request of batch "b1" for sector 1, block 2.
journal::AllocationRequest Request(const std::string& number, std::int64_t length, bool skip4,
                                   const std::string& serial);

class SharedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static PgTestCluster& cluster() { return *cluster_; }
    std::string conninfo(const std::string& login) const { return cluster_->ConnInfo(login, database_); }

    // A station whose journal name is its login.
    std::unique_ptr<journal::pg::PgJournal> station(const std::string& login, bool mayCreateRanges = false);
    // Creates a range as the administrator.
    journal::pg::Range createRange(const std::string& first, std::int64_t length, bool skip4);

    // Runs SQL as `login` and returns every row, columns joined by "|".
    std::vector<std::string> query(const std::string& sql, const std::string& login = "postgres");
    // The SQLSTATE that SQL run as `login` fails with; empty when it succeeds.
    std::string sqlstateOf(const std::string& sql, const std::string& login);

private:
    static std::unique_ptr<PgTestCluster> cluster_;
    static std::string setUpFailure_;
    static int databases_;
    std::string database_;
};

}  // namespace numora::test

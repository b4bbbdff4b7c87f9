// Every loader over a line that changes bytes (1e-3 and 1e-2 per byte, both
// directions) and over a line cut after each of the target's answers: every
// job ends, a job that reports success left the file in the device (where
// the protocol can tell), and a clean rerun after a failure programs it.
#include "tests/matrix/LineMatrixTargets.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

namespace
{

class LineMatrix : public ::testing::TestWithParam<int>
{
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/dl-matrix-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }
    void TearDown() override
    {
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
    std::string dir;
    std::filesystem::path old;
};

TEST_P(LineMatrix, NoHangNoFalseSuccessAndARerunThatWorks)
{
    const linematrix::LoaderSpec spec = linematrix::Loaders()[static_cast<size_t>(GetParam())];
    SCOPED_TRACE(spec.name);
    const auto make = linematrix::Factory(spec, spec.smallBytes);
    const linematrix::Outcome clean = linematrix::RunOne(make, {});
    ASSERT_EQ(clean.verdict, linematrix::Verdict::Success);
    linematrix::Tally all;
    for (double rate : {1e-3, 1e-2})
        all.Add(linematrix::AtRate(make, rate, 30));
    all.Add(linematrix::Cuts(make, clean.answers));
    EXPECT_EQ(all.hangs, 0);
    if (spec.detects) {
        EXPECT_EQ(all.falseSuccesses, 0);
    }
    EXPECT_EQ(all.failedReruns, 0);
    EXPECT_GT(all.failures, 0); // the faults were felt
}

INSTANTIATE_TEST_SUITE_P(EveryLoader, LineMatrix, ::testing::Range(0, 7), [](const auto& param) {
    std::string n = linematrix::Loaders()[static_cast<size_t>(param.param)].name;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
});

} // namespace

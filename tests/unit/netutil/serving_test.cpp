#include "netutil/serving.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <cerrno>

namespace netutil {
namespace {

using std::chrono::milliseconds;

TEST(AcceptBackoffTest, DoublesFromFiveMillisecondsToOneSecondAndStartsOverAfterReset) {
  AcceptBackoff backoff;
  for (int ms : {5, 10, 20, 40, 80, 160, 320, 640, 1000, 1000}) {
    EXPECT_EQ(backoff.Next(), milliseconds(ms));
  }
  backoff.Reset();
  EXPECT_EQ(backoff.Next(), milliseconds(5));
}

struct ErrnoCase {
  int err;
  bool temporary;
};

class IsTemporaryTest : public testing::TestWithParam<ErrnoCase> {};

TEST_P(IsTemporaryTest, ClassifiesTheErrnoAndTheSystemErrorAlike) {
  const ErrnoCase c = GetParam();
  EXPECT_EQ(IsTemporary(c.err), c.temporary) << c.err;
  EXPECT_EQ(IsTemporary(boost::system::error_code(c.err, boost::system::system_category())),
            c.temporary)
      << c.err;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, IsTemporaryTest,
    testing::Values(
        // Passing: no data or descriptors now, a dead pending connection, a network error that
        // accept passes on, a firewall refusal.
        ErrnoCase{EINTR, true}, ErrnoCase{EAGAIN, true}, ErrnoCase{EMFILE, true},
        ErrnoCase{ENFILE, true}, ErrnoCase{ENOBUFS, true}, ErrnoCase{ENOMEM, true},
        ErrnoCase{ECONNABORTED, true}, ErrnoCase{ECONNRESET, true}, ErrnoCase{ECONNREFUSED, true},
        ErrnoCase{ETIMEDOUT, true}, ErrnoCase{EPROTO, true}, ErrnoCase{ENOPROTOOPT, true},
        ErrnoCase{ENETDOWN, true}, ErrnoCase{ENETUNREACH, true}, ErrnoCase{EHOSTDOWN, true},
        ErrnoCase{EHOSTUNREACH, true}, ErrnoCase{ENONET, true}, ErrnoCase{EOPNOTSUPP, true},
        ErrnoCase{EPERM, true},
        // The socket itself is broken.
        ErrnoCase{EBADF, false}, ErrnoCase{EINVAL, false}, ErrnoCase{ENOTSOCK, false},
        ErrnoCase{EFAULT, false}, ErrnoCase{0, false}));

TEST(IsTemporaryTest, AnErrorOfAnotherCategoryIsNotTemporary) {
  // The value of EAGAIN, but from Asio's own category: not an operating system error.
  const boost::system::error_code ec(EAGAIN, boost::asio::error::get_misc_category());
  EXPECT_FALSE(IsTemporary(ec));
}

}  // namespace
}  // namespace netutil

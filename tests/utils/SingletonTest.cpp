// test-labels: threaded
#include "utils/Singleton.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using vrx_upnp::utils::Singleton;

// The private constructor leaves the befriended Singleton as the only maker, while the public
// destructor lets an ordinary deleter work. alive counts the objects that exist now, so the tests
// can tell a destroyed instance from one that is merely unpublished.
class Counted {
  public:
    static int alive;
    static bool fail_next;

  private:
    friend class vrx_upnp::utils::Singleton<Counted>;
    Counted() {
        // The flag clears itself before the throw, so exactly one construction fails and the next
        // Get can succeed. The throw also comes before the increment, because no destructor runs
        // for a half-built object to take the count back.
        if (fail_next) {
            fail_next = false;
            throw std::runtime_error("refused");
        }
        ++alive;
    }

  public:
    ~Counted() { --alive; }
};
int Counted::alive = 0;
bool Counted::fail_next = false;

// A manager that keeps its destructor private too.
class Hidden {
  public:
    static int alive;

  private:
    friend class vrx_upnp::utils::Singleton<Hidden>;
    Hidden() { ++alive; }
    ~Hidden() { --alive; }
};
int Hidden::alive = 0;

// A manager its owner makes and sets up before publishing it.
class Made {
  public:
    static int alive;
    Made() { ++alive; }
    ~Made() { --alive; }
};
int Made::alive = 0;

// Its threads would still run at the process's end.
class LeftRunning {
  private:
    friend class vrx_upnp::utils::Singleton<LeftRunning>;
    LeftRunning() = default;
    // Aborting turns a destruction at process exit into death by signal, which the exit test can
    // tell apart from exit code 0.
    ~LeftRunning() { std::abort(); }
};

TEST(SingletonTest, CreatedOnceOnFirstUseAndAgainAfterDestroy) {
    EXPECT_EQ(Singleton<Counted>::Peek(), nullptr);
    Counted* first = Singleton<Counted>::Get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Singleton<Counted>::Get(), first);
    EXPECT_EQ(Singleton<Counted>::Peek(), first);
    EXPECT_EQ(Counted::alive, 1);

    Singleton<Counted>::Destroy();
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_EQ(Singleton<Counted>::Peek(), nullptr);
    ASSERT_NE(Singleton<Counted>::Get(), nullptr);
    EXPECT_EQ(Counted::alive, 1);
    // The instance is static per type and outlives a test, so tests that share Counted must leave
    // none behind for the next one.
    Singleton<Counted>::Destroy();
}

TEST(SingletonTest, SharedCopyOutlivesDestroy) {
    boost::shared_ptr<Counted> held = Singleton<Counted>::GetShared();
    // Destroy gives up only the singleton's own reference. Peek is null at once, but the object
    // lives until held lets go.
    Singleton<Counted>::Destroy();
    EXPECT_EQ(Singleton<Counted>::Peek(), nullptr);
    EXPECT_EQ(Counted::alive, 1);
    held.reset();
    EXPECT_EQ(Counted::alive, 0);
}

TEST(SingletonTest, FailedConstructionLeavesNoInstance) {
    Counted::fail_next = true;
    EXPECT_THROW(Singleton<Counted>::Get(), std::runtime_error);
    EXPECT_EQ(Singleton<Counted>::Peek(), nullptr);
    EXPECT_NE(Singleton<Counted>::Get(), nullptr);
    Singleton<Counted>::Destroy();
}

TEST(SingletonTest, PrivateDestructorIsReachedThroughTheSingleton) {
    ASSERT_NE(Singleton<Hidden>::Get(), nullptr);
    EXPECT_EQ(Hidden::alive, 1);
    Singleton<Hidden>::Destroy();
    EXPECT_EQ(Hidden::alive, 0);
}

TEST(SingletonTest, InstallPublishesOnlyWhenThereIsNone) {
    EXPECT_FALSE(Singleton<Made>::Install(boost::shared_ptr<Made>()));
    EXPECT_EQ(Singleton<Made>::Peek(), nullptr);

    boost::shared_ptr<Made> first = boost::make_shared<Made>();
    EXPECT_TRUE(Singleton<Made>::Install(first));
    EXPECT_EQ(Singleton<Made>::Peek(), first.get());
    EXPECT_EQ(Singleton<Made>::Get(), first.get());

    boost::shared_ptr<Made> second = boost::make_shared<Made>();
    EXPECT_FALSE(Singleton<Made>::Install(second));
    EXPECT_EQ(Singleton<Made>::PeekShared(), first);

    // With both local pointers gone, alive falls from 2 to 1, which shows that the singleton owns
    // a reference of its own.
    second.reset();
    first.reset();
    EXPECT_EQ(Made::alive, 1);
    Singleton<Made>::Destroy();
    EXPECT_EQ(Made::alive, 0);
}

TEST(SingletonTest, InstanceNoShutdownTookDownIsNotDestroyedAtExit) {
    // The default style forks without exec, which also works under qemu-arm.
    EXPECT_EXIT(
        {
            Singleton<LeftRunning>::Get();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(SingletonTest, RacingFirstUsesMakeOneInstance) {
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start, and each thread writes only its own
    // element, so no lock is needed. The joins order those writes before the reads below.
    std::vector<Counted*> seen(8, nullptr);
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = Singleton<Counted>::Get(); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (Counted* p : seen) {
        EXPECT_EQ(p, seen.front());
    }
    EXPECT_EQ(Counted::alive, 1);
    Singleton<Counted>::Destroy();
}

}  // namespace

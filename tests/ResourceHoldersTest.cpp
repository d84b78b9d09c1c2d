// The resource holder: every resource it takes is released exactly once, by the holder
// that owns it at the end, through the context it was given with it; nothing is released
// for the "none" value. A critical section is made by its holder and deleted with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CriticalSectionLock.h"
#include "ResourceHolders.h"
#include "WinsimFixture.h"

namespace {

std::vector<std::string> g_released;

void Release(int* pValue) { g_released.push_back(std::to_string(*pValue)); }
void ReleaseThrough(const char* pszContext, int* pValue) {
  g_released.push_back(std::string(pszContext) + " " + std::to_string(*pValue));
}

using Holder = UniqueResource<int*, Release>;
using ContextHolder = UniqueResource<int*, ReleaseThrough, NullResource<int*>, const char*>;

class ResourceHoldersTest : public testing::Test {
 protected:
  void SetUp() override { g_released.clear(); }
  int m_one = 1, m_two = 2, m_three = 3;
};

TEST_F(ResourceHoldersTest, EachResourceIsReleasedOnceByItsLastOwner) {
  {
    Holder first(&m_one);
    Holder empty;
    EXPECT_FALSE(empty);
    Holder moved(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(moved.get(), &m_one);
    EXPECT_EQ(g_released, std::vector<std::string>{});

    // Assigning releases what the target held, then takes the other's.
    Holder second(&m_two);
    second = std::move(moved);
    EXPECT_EQ(g_released, std::vector<std::string>{"2"});
    EXPECT_EQ(second.get(), &m_one);

    // An out parameter drops what was held first.
    *second.put() = &m_three;
    EXPECT_EQ(g_released, (std::vector<std::string>{"2", "1"}));

    // Given up: no longer released by the holder.
    Holder given(&m_two);
    EXPECT_EQ(given.release(), &m_two);
    EXPECT_FALSE(given);
  }
  EXPECT_EQ(g_released, (std::vector<std::string>{"2", "1", "3"}));
}

TEST_F(ResourceHoldersTest, HoldersAreReleasedInTheReverseOrderOfDeclarationOrWhereReset) {
  {
    Holder declaredFirst(&m_one);
    Holder declaredSecond(&m_two);
    Holder resetEarly(&m_three);
    resetEarly.reset();
    EXPECT_EQ(g_released, std::vector<std::string>{"3"});
  }
  EXPECT_EQ(g_released, (std::vector<std::string>{"3", "2", "1"}));
}

TEST_F(ResourceHoldersTest, AContextTravelsWithItsResource) {
  {
    ContextHolder empty;
    ContextHolder first(&m_one, "set A");
    ContextHolder moved(std::move(first));
    ContextHolder assigned(&m_two, "set B");
    assigned = std::move(moved);
    EXPECT_EQ(g_released, std::vector<std::string>{"set B 2"});
    // A value taken through an out parameter is released through the holder's context.
    ContextHolder filled(nullptr, "set C");
    *filled.put() = &m_three;
  }
  EXPECT_EQ(g_released, (std::vector<std::string>{"set B 2", "set C 3", "set A 1"}));
}

class CriticalSectionHolderTest : public WinsimTest {};

TEST_F(CriticalSectionHolderTest, IsInitialisedByItsHolderAndDeletedWithIt) {
  {
    CriticalSection cs;
    EXPECT_EQ(winsim::LiveCount(winsim::resource::kCriticalSection), 1);
    const CCriticalSectionLock lock(cs);
    const CCriticalSectionLock again(cs.get());
  }
  ExpectNothingHeldAndNoFaults();
}

}  // namespace

// The COM reference holder: every reference it takes is released once.
#include <gtest/gtest.h>

#include <utility>

#include "ComHolder.h"

namespace {

// Stands in for a COM object whose creator already owns one reference. Nothing is destroyed when
// the count reaches zero, so the tests can keep releasing an object on the stack and still read
// its counters.
struct CountedObject {
  int references = 1;
  int releases = 0;
  unsigned long AddRef() { return static_cast<unsigned long>(++references); }
  unsigned long Release() {
    ++releases;
    return static_cast<unsigned long>(--references);
  }
};

TEST(ComHolder, ReleasesWhatItHoldsOnceWhenItGoesOrTakesAnother) {
  CountedObject first, second;
  {
    ComHolder<CountedObject> holder(&first);
    EXPECT_EQ(holder.Get(), &first);
    holder.Reset(&second);
    EXPECT_EQ(first.releases, 1);
    EXPECT_EQ(second.releases, 0);
  }
  EXPECT_EQ(second.releases, 1);

  CountedObject handedOut;
  // `first` was already released once by the Reset above, so its counter goes from 1 to 2 here.
  ComHolder<CountedObject> filled(&first);
  // Out empties the holder and returns the address of its inner pointer; the write through `out`
  // below plays the part of a COM call that returns an object.
  CountedObject** out = filled.Out();
  EXPECT_EQ(first.releases, 2) << "the reference held goes before the call fills the holder";
  EXPECT_FALSE(filled);
  *out = &handedOut;
  EXPECT_TRUE(filled);
  filled.Reset();
  EXPECT_EQ(handedOut.releases, 1);
  // The holder is already empty, so a second Reset has nothing to release.
  filled.Reset();
  EXPECT_EQ(handedOut.releases, 1);
}

TEST(ComHolder, MovesAndDetachesWithoutReleasing) {
  CountedObject object;
  {
    ComHolder<CountedObject> a(&object);
    // Ownership passes from a to b to c. All three are destroyed at the end of the block, but only
    // c still holds the object, hence one release.
    ComHolder<CountedObject> b(std::move(a));
    EXPECT_FALSE(a);
    ComHolder<CountedObject> c;
    c = std::move(b);
    EXPECT_EQ(c.Get(), &object);
    EXPECT_EQ(object.releases, 0);
  }
  EXPECT_EQ(object.releases, 1);

  ComHolder<CountedObject> kept(&object);
  EXPECT_TRUE(kept == &object && &object == kept && kept != nullptr && nullptr != kept);
  EXPECT_TRUE(ComHolder<CountedObject>() == nullptr);
  // Detach hands the reference back to the caller, so the count stays at the 1 left by the block
  // above.
  EXPECT_EQ(kept.Detach(), &object);
  EXPECT_EQ(object.releases, 1);
}

TEST(ComHolder, SharingTakesAReferenceOfItsOwnAndGivesTheOldOneBack) {
  CountedObject first, second;
  {
    ComHolder<CountedObject> holder;
    holder.Share(&first);
    EXPECT_EQ(first.references, 2);
    // One reference is added and one given back: the count stays at 2 while releases rises to 1.
    holder.Share(&first);
    EXPECT_EQ(first.references, 2) << "sharing what it holds changes nothing";
    holder.Share(&second);
    EXPECT_EQ(first.references, 1);
    EXPECT_EQ(second.references, 2);
    holder.Share(nullptr);
    EXPECT_EQ(second.references, 1);
    EXPECT_FALSE(holder);
    // Held again so that the end of the block has a shared reference to give back: `second` goes
    // 1, 2, 1, 2, 1.
    holder.Share(&second);
  }
  EXPECT_EQ(second.references, 1);
  EXPECT_EQ(first.releases, 2) << "one for the second share of it, one when it was replaced";
  EXPECT_EQ(second.releases, 2);
}

TEST(ComHolder, ReleaseAndClearReleasesARawReferenceOnce) {
  CountedObject object;
  CountedObject* raw = &object;
  ReleaseAndClear(raw);
  EXPECT_EQ(raw, nullptr);
  // The first call set the pointer to null through the reference, which turns this one into a
  // no-op.
  ReleaseAndClear(raw);
  EXPECT_EQ(object.releases, 1);
}

}  // namespace

// The COM holder: every way in and out leaves each object's count where its holders say.
#include <gtest/gtest.h>

#include <utility>

#include "ComRef.h"

namespace com_ref {

// Counts like a COM object; the count starts at the creator's reference.
struct Counted {
  unsigned long refs = 1;
  unsigned long AddRef() { return ++refs; }
  unsigned long Release() { return --refs; }
};

TEST(ComRefTest, SharingAdoptingAndCopyingCountOneReferencePerHolder) {
  Counted a, b;
  {
    ComRef<Counted> shared(&a);
    EXPECT_EQ(a.refs, 2u);
    ComRef<Counted> adopted = ComRef<Counted>::Adopt(&b);
    EXPECT_EQ(b.refs, 1u);
    ComRef<Counted> copy(shared);
    EXPECT_EQ(a.refs, 3u);
    copy = adopted;  // a's reference goes, b gains one
    EXPECT_EQ(a.refs, 2u);
    EXPECT_EQ(b.refs, 2u);
    ComRef<Counted>& same = copy;
    copy = same;  // assigned to itself
    EXPECT_EQ(b.refs, 2u);
    ComRef<Counted> moved(std::move(copy));
    EXPECT_EQ(copy.Get(), nullptr);
    EXPECT_EQ(b.refs, 2u);
    moved = std::move(shared);  // b's moved reference goes, a's passes over
    EXPECT_EQ(b.refs, 1u);
    EXPECT_EQ(a.refs, 2u);
    EXPECT_EQ(moved.Get(), &a);
    EXPECT_FALSE(shared);
  }
  // The adopted reference went with its holder; a keeps its creator's.
  EXPECT_EQ(a.refs, 1u);
  EXPECT_EQ(b.refs, 0u);
}

TEST(ComRefTest, ResetAttachDetachAndOutReleaseOnlyTheReferenceHeld) {
  Counted a, b, c;  // made before the holder, which releases c as it goes
  ComRef<Counted> ref = ComRef<Counted>::Adopt(&a);
  ref.Reset();
  EXPECT_EQ(a.refs, 0u);
  EXPECT_FALSE(ref);
  ref.Reset();  // nothing held: nothing released
  EXPECT_EQ(a.refs, 0u);

  a.refs = 1;
  ref.Attach(&a);
  ++a.refs;  // the caller's second reference to the same object, handed over
  ref.Attach(&a);
  EXPECT_EQ(a.refs, 1u);
  ref.Attach(&b);
  EXPECT_EQ(a.refs, 0u);
  EXPECT_EQ(ref->refs, 1u);

  Counted* pDetached = ref.Detach();
  EXPECT_EQ(pDetached, &b);
  EXPECT_EQ(b.refs, 1u);

  // A writing call fills the slot; a second call releases the first result.
  ref.Attach(&b);
  Counted** ppSlot = ref.Out();
  EXPECT_EQ(b.refs, 0u);
  EXPECT_EQ(*ppSlot, nullptr);
  *ppSlot = &c;
  EXPECT_EQ(ref.Get(), &c);
  EXPECT_EQ(c.refs, 1u);
}

}  // namespace com_ref

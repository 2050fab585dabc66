// TinyXML through the padded copy: text that ends inside a UTF-8 sequence, placed right before an
// unreadable page, parses without reading past its end.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "../fuzz/seed_files.h"
#include "XmlText.h"
#include "support/environment.h"

namespace {

// Two pages, the second unreadable; the text is copied to end exactly where it begins.
class GuardedText {
 public:
  explicit GuardedText(const std::string& text) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    base_ = static_cast<char*>(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + page_, page_, PROT_NONE);
    data_ = base_ + page_ - text.size();
    std::memcpy(data_, text.data(), text.size());
  }
  ~GuardedText() { munmap(base_, 2 * page_); }
  const char* data() const { return data_; }

 private:
  size_t page_ = 0;
  char* base_ = nullptr;
  char* data_ = nullptr;
};

const std::string kSeed = fuzz_inputs::SeedBytes(fuzz_inputs::SeedDir("localization") + "/utf8_lead_at_end");

TEST(XmlText, TextEndingInsideAUtf8SequenceIsReadWithinItsBuffer) {
  ASSERT_EQ(kSeed, "<R a=\"\xD0");
  for (TiXmlEncoding encoding : {TIXML_ENCODING_UTF8, TIXML_ENCODING_UNKNOWN}) {
    GuardedText guarded(kSeed);
    TiXmlDocument document;
    EXPECT_FALSE(ParseXmlText(document, guarded.data(), kSeed.size(), encoding));
    EXPECT_TRUE(document.Error());
  }
  GuardedText good("<R a=\"\xD0\xA0\"/>");
  TiXmlDocument document;
  ASSERT_TRUE(ParseXmlText(document, good.data(), 11, TIXML_ENCODING_UTF8));
  EXPECT_STREQ(document.FirstChildElement("R")->Attribute("a"), "\xD0\xA0");
}

TEST(XmlTextDeathTest, TinyXmlGivenTheTextItselfReadsPastItsEnd) {
  // What the padded copy guards against: the same text, terminated on the last readable byte.
  std::string terminated = kSeed + '\0';
  const ExpectedSanitizerReport readPastTheEnd;
  EXPECT_DEATH(
      {
        GuardedText guarded(terminated);
        TiXmlDocument document;
        document.Parse(guarded.data(), nullptr, TIXML_ENCODING_UTF8);
      },
      "");
}

}  // namespace

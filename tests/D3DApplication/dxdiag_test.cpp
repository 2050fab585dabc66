// Video memory through the DirectX diagnostic provider, over a double of the provider.
#include <dxdiag.h>

#include <map>
#include <memory>
#include <vector>

#include "HardwareQueries.h"
#include "app_fixture.h"
#include "support/ddraw_double.h"

namespace {

// A container: named text properties and named children, in order.
struct Node {
  // Keys are narrow and matched exactly. Container converts the wide names it is given before
  // looking here, and a name that is not in the map gives E_INVALIDARG.
  std::map<std::string, std::string> props;
  // A vector, so the index passed to EnumChildContainerNames follows the order of insertion;
  // shared_ptr lets several containers view one subtree.
  std::vector<std::pair<std::string, std::shared_ptr<Node>>> children;
};

// Read-only COM face over a Node. It starts with one reference that belongs to whoever receives it
// and deletes itself when Release brings the count to zero, so it must live on the heap.
class Container : public IDxDiagContainer {
 public:
  explicit Container(std::shared_ptr<Node> node) : m_node(std::move(node)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_refs;
    if (!left) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetNumberOfChildContainers(DWORD* count) override {
    *count = static_cast<DWORD>(m_node->children.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumChildContainerNames(DWORD index, LPWSTR name, DWORD capacity) override {
    if (index >= m_node->children.size()) return E_INVALIDARG;
    const std::vector<WCHAR> wide = Wide(m_node->children[index].first);
    // A name that does not fit whole is refused rather than cut, and the buffer stays untouched.
    if (wide.size() > capacity) return E_INVALIDARG;
    std::copy(wide.begin(), wide.end(), name);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetChildContainer(LPCWSTR name, IDxDiagContainer** child) override {
    for (auto& entry : m_node->children) {
      if (entry.first == Narrow(name)) {
        *child = new Container(entry.second);
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE GetProp(LPCWSTR name, VARIANT* value) override {
    auto it = m_node->props.find(Narrow(name));
    if (it == m_node->props.end()) return E_INVALIDARG;
    // The type tag has to match the member filled in. The string is a fresh BSTR that the caller
    // must free, for example through VariantClear.
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(Wide(it->second).data());
    return S_OK;
  }

 private:
  std::shared_ptr<Node> m_node;
  ULONG m_refs = 1;
};

class Provider : public IDxDiagProvider {
 public:
  explicit Provider(std::shared_ptr<Node> root) : m_root(std::move(root)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IDxDiagProvider || riid == IID_IUnknown) {
      *ppv = static_cast<IDxDiagProvider*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_refs;
    if (!left) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Initialize(DXDIAG_INIT_PARAMS* params) override {
    if (!params || params->dwSize != sizeof(DXDIAG_INIT_PARAMS) || params->dwDxDiagHeaderVersion != 111)
      return E_INVALIDARG;
    m_initialized = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRootContainer(IDxDiagContainer** root) override {
    // The order of calls matters: without a successful Initialize first, there is no root.
    if (!m_initialized) return E_FAIL;
    *root = new Container(m_root);
    return S_OK;
  }

 private:
  std::shared_ptr<Node> m_root;
  ULONG m_refs = 1;
  bool m_initialized = false;
};

class DxDiagTest : public AppFixture {
 protected:
  // One display device per memory text, each with the default adapter's identifier.
  void Install(std::vector<std::string> memoryTexts, const std::string& deviceId) {
    auto devices = std::make_shared<Node>();
    for (size_t i = 0; i < memoryTexts.size(); ++i) {
      auto device = std::make_shared<Node>();
      // The key is longer than the bare device id, so comparing the two for equality would find no
      // device.
      device->props["szKeyDeviceID"] = deviceId + "\\4&1A2B&0&0008";
      device->props["szDisplayMemoryEnglish"] = memoryTexts[i];
      devices->children.push_back({std::to_string(i), device});
    }
    auto root = std::make_shared<Node>();
    root->children.push_back({"DxDiag_DisplayDevices", devices});
    // The factory holds root by value, which keeps the tree alive after Install returns. Each
    // activation yields a new provider that has yet to be initialized.
    platform_testing::RegisterComClass(CLSID_DxDiagProvider,
                                       [root]() -> IUnknown* { return new Provider(root); });
    ddraw_double::Install(0);
  }
  static HMONITOR Primary() { return reinterpret_cast<HMONITOR>(platform_testing::MonitorHandleValue(0)); }
};

const char kDefaultDeviceId[] = "PCI\\VEN_10DE&DEV_1C82&SUBSYS_00000000&REV_A1";

TEST_F(DxDiagTest, DisplayMemoryTextGivesMegabytes) {
  // The leading space must not disturb the parsing. 4095 MB is 4293918720 bytes, the largest whole
  // number of megabytes a DWORD can hold.
  Install({" 4095 MB"}, kDefaultDeviceId);
  DWORD memory = 0;
  ASSERT_EQ(GetVideoMemoryViaDxDiag(Primary(), &memory), S_OK);
  EXPECT_EQ(memory, 4095u * 1048576u);
  EXPECT_EQ(platform_testing::ComInitializeBalance(), 0);
}

TEST_F(DxDiagTest, LaterMatchOverwritesAndHugeSizesSaturate) {
  // Both devices match, and the second one decides. 8192 MB is 8589934592 bytes, twice 2^32: cut
  // to 32 bits it would read 0, so the result is held at the largest DWORD.
  Install({"512 MB", "8192 MB"}, kDefaultDeviceId);
  DWORD memory = 0;
  ASSERT_EQ(GetVideoMemoryViaDxDiag(Primary(), &memory), S_OK);
  EXPECT_EQ(memory, 0xFFFFFFFFu);
}

TEST_F(DxDiagTest, OtherAdaptersDoNotAnswer) {
  Install({"512 MB"}, "PCI\\VEN_1002&DEV_6798&SUBSYS_00000000&REV_A1");
  // Starts non-zero so that the check below proves the failed query wrote 0 itself.
  DWORD memory = 7;
  EXPECT_EQ(GetVideoMemoryViaDxDiag(Primary(), &memory), E_FAIL);
  EXPECT_EQ(memory, 0u);
}

}  // namespace

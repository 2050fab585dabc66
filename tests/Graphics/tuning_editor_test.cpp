/*
 * Drives an editor of named tuning values with injected key presses and checks what follows in the
 * values, the selection, the filter, the saved file and the queued text. The fixture writes a
 * values file, loads it into a TuningControl and opens a window whose procedure passes key presses
 * to the control a global pointer names. Press returns once the messages are handled, so a test
 * can select a line by its dotted name, press keys and read the result at once. Reload replaces
 * the control by one read from the file, which ends pointers into the old one.
 */
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>

#include "BitmapFont.h"
#include "CachedText.h"
#include "TuningControl.h"
#include "TuningEditorText.h"
#include "font_fixture.h"
#include "graphics_fixture.h"

namespace {

// Many expected numbers below come from here, such as Water.Level's range of 0 to 20, the 10 and
// 240 of Tuning.Pos and the 15 of Tuning.TabShift. Adding, removing or moving a line also shifts
// the line counts and the drawn window.
const char* const kValues =
    "Tuning.Colors.ActiveAdd.r 0.7900000215 0.0099999998 <0.0000000000, 1.0000000000> (-3)\r\n"
    "Tuning.Colors.Path.r 0.6999999881 0.0099999998 <0.0000000000, 1.0000000000> (-3)\r\n"
    "Tuning.Colors.Filter.r 0.8000000119 0.0099999998 <0.0000000000, 1.0000000000> (-3)\r\n"
    "Tuning.EnableBackground 1.0000000000 (bool)\r\n"
    "Tuning.TabShift 15.0000000000 <0.0000000000, > (int)\r\n"
    "Tuning.Pos.x 10.0000000000 10.0000000000 <0.0000000000, > (int)\r\n"
    "Tuning.Pos.y 240.0000000000 10.0000000000 <0.0000000000, > (int)\r\n"
    "Tuning.ShowedParametersDispl 7.0000000000 <1.0000000000, > (int)\r\n"
    "Tuning.EnableDraw 1.0000000000 (bool)\r\n"
    "ControlledCamera.AspectRatio 1.7799999714 {AR_16_9 = 1.780000} {AR_16_10 = 1.600000} {AR_4_3 = "
    "1.330000}\r\n"
    "Water.Level 2.0000000000 0.1000000015 <0.0000000000, 20.0000000000> (-3)\r\n"
    "Water.Waves[] 1.0000000000; 2.0000000000\r\n"
    "Waterfall.TexturesPreview 1.0000000000 (bool)\r\n"
    "Leaves.Count 12.0000000000 (int)\r\n"
    "%Tuning \r\n"
    "%Tuning.Colors \r\n";

// The key hook of the application: key presses of the window go to the editor.
TuningControl* g_pEditorTuning = nullptr;
LRESULT CALLBACK EditorKeyProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // wParam carries the virtual key code. Default processing follows whether or not an editor took
  // the key.
  if (m == WM_KEYDOWN && g_pEditorTuning) g_pEditorTuning->OnKey(static_cast<unsigned>(w));
  return DefWindowProcA(h, m, w, l);
}

class TuningEditorTest : public GraphicsFixture {
 protected:
  void SetUp() override {
    GraphicsFixture::SetUp();
    root = EnterFreshRoot();
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &EditorKeyProc;
    wc.lpszClassName = "Direct3D Window";
    // The class is not unregistered, so in later tests of the same process this call fails and the
    // class registered first, with the same procedure, serves.
    RegisterClassExA(&wc);
    window = CreateWindowExA(WS_EX_TOPMOST, "Direct3D Window", "", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480,
                             nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // Binary, so that the line ends in the text are written as they stand, with no further
    // carriage return added.
    std::ofstream(root + "/values.txt", std::ios::binary) << kValues;
    Reload();
    const std::string bytes = SmallFontBlock().Bytes();
    ASSERT_TRUE(pFont->LoadFromMemory(bytes.data(), bytes.size()));
    pText->SetFont(pFont.get());
  }
  void ReleaseSharedObjects() override {
    // Cleared before the window goes, so that its procedure finds no editor; below, the text
    // likewise goes before the font it was given.
    g_pEditorTuning = nullptr;
    DestroyWindow(window);
    pText.reset();
    pFont.reset();
    GraphicsFixture::ReleaseSharedObjects();
  }
  void Reload() {
    tuning = std::make_unique<TuningControl>();
    tuning->SetChangeHandler(&handler);
    g_pEditorTuning = tuning.get();
    ASSERT_TRUE(tuning->LoadFromFile(root + "/values.txt", 2));
  }

  // A key press (with a modifier held) injected as input, delivered through the window's messages.
  void Press(unsigned code, uint8_t modifier = 0) {
    // The modifier goes down first and comes up only after the pump, so it is still held while the
    // key's own message is handled. Its press is a key message too and reaches OnKey by itself.
    if (modifier) platform_testing::InjectKey(modifier, true);
    platform_testing::InjectKey(static_cast<uint8_t>(code), true);
    platform_testing::InjectKey(static_cast<uint8_t>(code), false);
    Pump();
    if (modifier) platform_testing::InjectKey(modifier, false);
    Pump();
  }
  static void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  // Capital letters and digits have key codes equal to their ASCII codes, so they can be typed
  // this way. The full stop does not, which is why tests press 190 for it.
  void Type(const std::string& keys) {
    for (char c : keys) Press(static_cast<unsigned char>(c));
  }
  // Moves the selection to the line of a dotted name.
  void Select(const std::string& name) {
    std::vector<std::string> path;
    std::stringstream in(name);
    for (std::string part; std::getline(in, part, '.');) path.push_back(part);
    // The name was split at the dots, "Water.Waves" into Water and Waves; -1 stands for the leaf's
    // own line, not one of its array elements, which count from 0.
    tuning->RestoreEditorState(path, -1);
    ASSERT_EQ(tuning->GetSelectedName(), name);
  }
  // GetValue counts as the value's user asking for it, which affects whether a leaf is shown or
  // saved with "#"; Shown reads through GetLeaf instead. The name must exist, as the result is
  // dereferenced directly.
  float Value(const std::string& name) { return *tuning->GetValue(name); }
  std::string Shown(const std::string& name) { return tuning->GetLeaf(name, false)->m_Values[0].GetText(); }
  std::vector<std::string> QueuedTexts() {
    std::vector<std::string> out;
    for (const CachedText::TTextRecord& r : pText->GetQueue()) out.push_back(r.m_strText);
    return out;
  }

  struct Handler : TuningControl::CChangeHandler {
    void OnTuningChanged(const std::string& name, float* value) override {
      changes.emplace_back(name, *value);
    }
    std::vector<std::pair<std::string, float>> changes;
  } handler;
  std::string root;
  HWND window = nullptr;
  // Is given a pointer to handler, which is declared earlier and so is destroyed later.
  std::unique_ptr<TuningControl> tuning;
  std::unique_ptr<BitmapFont> pFont = std::make_unique<BitmapFont>();
  std::unique_ptr<CachedText> pText = std::make_unique<CachedText>();
};

TEST_F(TuningEditorTest, SelectionStaysWithinTheLines) {
  Select("Tuning");
  Press('Q');
  EXPECT_EQ(tuning->GetSelectedLine(), 0);
  Press('Q');
  EXPECT_EQ(tuning->GetSelectedLine(), 0);
  Press('A');
  EXPECT_EQ(tuning->GetSelectedName(), "Tuning");
  for (int i = 0; i < 100; ++i) Press('A');
  const int last = tuning->GetSelectedLine();
  EXPECT_EQ(last, tuning->GetRoot().CountLines() - 1);
  Press('A');
  EXPECT_EQ(tuning->GetSelectedLine(), last);
}

TEST_F(TuningEditorTest, TabExpandsBranchesAndArraysAndFunctionKeysExpandAll) {
  Select("Water");
  const int before = tuning->GetRoot().CountLines();
  Press(VK_TAB);
  // Level and Waves appear; the array's two elements stay folded until Tab is pressed on Waves
  // itself, which adds 2 more.
  EXPECT_EQ(tuning->GetRoot().CountLines(), before + 2);
  Select("Water.Waves");
  Press(VK_TAB);
  EXPECT_EQ(tuning->GetRoot().CountLines(), before + 4);
  Press(VK_F6);
  EXPECT_EQ(tuning->GetSelectedLine(), 0);
  EXPECT_EQ(tuning->GetRoot().CountLines(), 6);  // the root and its five branches
  Press(VK_F5);
  // Tuning 15 (Colors 7, Pos 3, four leaves), ControlledCamera 2, Water 5, Waterfall 2, Leaves 2.
  EXPECT_EQ(tuning->GetRoot().CountLines(), 1 + 15 + 2 + 5 + 2 + 2);
}

TEST_F(TuningEditorTest, WithDrawingOffOnlyXActs) {
  Select("Tuning.TabShift");
  *tuning->GetValue("Tuning.EnableDraw") = 0;
  Press('W');
  EXPECT_EQ(Value("Tuning.TabShift"), 15);
  Press('X');
  EXPECT_EQ(Value("Tuning.EnableDraw"), 1);
  ASSERT_FALSE(handler.changes.empty());
  EXPECT_EQ(handler.changes.back(), std::make_pair(std::string("Tuning.EnableDraw"), 1.f));
  Press('W');
  EXPECT_EQ(Value("Tuning.TabShift"), 16);
}

TEST_F(TuningEditorTest, StepsFollowTheStepExponentKindAndRange) {
  Select("Tuning.Colors.ActiveAdd.r");
  Press('W');
  EXPECT_NEAR(Value("Tuning.Colors.ActiveAdd.r"), 0.80f, 1e-6);
  EXPECT_EQ(handler.changes.back().first, "Tuning.Colors.ActiveAdd.r");
  *tuning->GetValue("Tuning.Colors.ActiveAdd.r") = 1.f;
  Press('W');
  EXPECT_EQ(Value("Tuning.Colors.ActiveAdd.r"), 1.f);
  // The step goes from 0.01 to 0.001, so S takes 1 to 0.999.
  Press('D');  // ten times smaller
  Press('S');
  EXPECT_NEAR(Value("Tuning.Colors.ActiveAdd.r"), 0.999f, 1e-6);

  Select("Tuning.TabShift");
  // The file gives no step for this value, so it moves by 1; for an int, D leaves the step
  // exponent at 0, which keeps to whole numbers.
  Press('W');
  EXPECT_EQ(Value("Tuning.TabShift"), 16);
  Press('D');
  EXPECT_EQ(tuning->GetLeaf("Tuning.TabShift", false)->m_Info.m_nStepExp, 0);
  EXPECT_EQ(Shown("Tuning.TabShift"), "16");

  Select("Waterfall.TexturesPreview");
  // On a bool W means true rather than one more, so pressing it on true changes nothing.
  Press('W');
  EXPECT_EQ(Value("Waterfall.TexturesPreview"), 1.f);
  EXPECT_EQ(Shown("Waterfall.TexturesPreview"), "true");
}

TEST_F(TuningEditorTest, NamedConstantsCycleAndNSwitchesToNumbers) {
  Select("ControlledCamera.AspectRatio");
  EXPECT_EQ(Shown("ControlledCamera.AspectRatio"), "AR_16_9");
  Press('W');
  EXPECT_EQ(Shown("ControlledCamera.AspectRatio"), "AR_16_10");
  Press('W');
  EXPECT_EQ(Shown("ControlledCamera.AspectRatio"), "AR_4_3");
  Press('W');
  EXPECT_EQ(Shown("ControlledCamera.AspectRatio"), "AR_16_9");
  // S cycles backwards, from AR_16_9 to the last constant, AR_4_3, whose 1.33 shows as the nearest
  // float once names are off.
  Press('S');
  Press('N');
  EXPECT_EQ(Shown("ControlledCamera.AspectRatio"), "1.3300000429");
  // Plain stepping now, 1.33 + 1 = 2.33, a number no constant has; with names on again it shows as
  // undefined.
  Press('W');
  EXPECT_NEAR(Value("ControlledCamera.AspectRatio"), 2.33f, 1e-5);
  Press('N');
  EXPECT_EQ(Shown("ControlledCamera.AspectRatio"), "--Undefined--");
}

TEST_F(TuningEditorTest, TypedNumbersTakeEffectWithEnter) {
  Select("Water.Level");
  Type("12");
  Press(190);
  Type("5");
  EXPECT_EQ(Shown("Water.Level"), "12.5");
  EXPECT_EQ(Value("Water.Level"), 2.f);
  Press(VK_RETURN);
  EXPECT_EQ(Value("Water.Level"), 12.5f);
  EXPECT_EQ(Shown("Water.Level"), "12.5000000000");
  // Starts a negative number: -3 lies below the range 0 to 20 and is stored as 0.
  Press(VK_SUBTRACT);
  Type("3");
  Press(VK_RETURN);
  EXPECT_EQ(Value("Water.Level"), 0.f);  // clamped to the range
  Press(190);
  Press(190);
  Press(VK_RETURN);  // not a number: the value stays
  EXPECT_EQ(Value("Water.Level"), 0.f);
  EXPECT_EQ(Shown("Water.Level"), "0.0000000000");
}

TEST_F(TuningEditorTest, ArrayElementsAreInsertedAndErased) {
  Select("Water.Waves");
  Press(VK_TAB);
  Press('A');
  ASSERT_EQ(tuning->GetSelectedElement(), 0);
  // Inserts a 0 after the selected element and selects it, turning {1, 2} into {1, 0, 2}.
  Press(VK_ADD);
  TuningControl::CLeaf* leaf = tuning->GetLeaf("Water.Waves", true);
  ASSERT_EQ(leaf->m_Values.size(), 3u);
  EXPECT_EQ(leaf->m_Values[1].m_fCurrent, 0.f);
  EXPECT_EQ(tuning->GetSelectedElement(), 1);
  Press(VK_DELETE, VK_SHIFT);
  Press(VK_DELETE, VK_SHIFT);
  Press(VK_DELETE, VK_SHIFT);  // the last element stays
  ASSERT_EQ(leaf->m_Values.size(), 1u);
}

TEST_F(TuningEditorTest, ShiftDeleteHidesALeafUntilAskedForAgain) {
  Select("Leaves.Count");
  Press(VK_DELETE, VK_SHIFT);
  EXPECT_TRUE(tuning->GetLeaf("Leaves.Count", false)->IsDisabled());
  EXPECT_NE(tuning->GetSelectedName(), "Leaves.Count");
  ASSERT_TRUE(tuning->Save(root + "/values.txt"));
  std::ifstream in(root + "/values.txt", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A hidden leaf is not dropped from the file: it is saved behind a "#" with its value, so a
  // later load can bring it back.
  EXPECT_NE(text.find("#Leaves.Count 12"), std::string::npos);
  Reload();
  // Has to come before the IsShown check: this read through GetValue is what makes the leaf
  // visible again.
  EXPECT_EQ(Value("Leaves.Count"), 12.f);
  EXPECT_TRUE(tuning->GetLeaf("Leaves.Count", false)->IsShown());
}

TEST_F(TuningEditorTest, ControlLettersFilterTheTreeAndDeleteClearsIt) {
  Select("Water.Level");
  Press('W', VK_CONTROL);
  Press('A', VK_CONTROL);
  Press('T', VK_CONTROL);
  // Case plays no part: WAT finds both Water and Waterfall.
  EXPECT_EQ(tuning->GetFilter().m_strText, "WAT");
  EXPECT_TRUE(tuning->GetLeaf("Water.Level", false)->IsShown());
  EXPECT_TRUE(tuning->GetLeaf("Waterfall.TexturesPreview", false)->IsShown());
  EXPECT_FALSE(tuning->GetLeaf("Leaves.Count", false)->IsShown());
  EXPECT_FALSE(tuning->GetLeaf("Tuning.TabShift", false)->IsShown());
  EXPECT_TRUE(tuning->GetRoot().FindBranch("Water")->IsExpanded());

  tuning->Render(*std::make_unique<CachedTextBatch>(*pText), TuningControl::CStyle(*tuning, "Tuning"));
  const std::vector<std::string> header = {tuning->GetSelectedName(), " (", "WAT", ")"};
  EXPECT_EQ(QueuedTexts(), header);

  Press(190, VK_CONTROL);
  Press('L', VK_CONTROL);
  // The dot separates levels: WAT is matched against the branch and L against the leaf. A search
  // of the whole name would fail, as Water.Level does not contain WAT.L; Waves has no L and drops
  // out.
  EXPECT_EQ(tuning->GetFilter().m_strText, "WAT.L");
  EXPECT_TRUE(tuning->GetLeaf("Water.Level", false)->IsShown());
  EXPECT_FALSE(tuning->GetLeaf("Water.Waves", true)->IsShown());
  Press(VK_BACK);
  EXPECT_EQ(tuning->GetFilter().m_strText, "WAT.");

  const std::string selected = tuning->GetSelectedName();
  Press(VK_DELETE);
  EXPECT_EQ(tuning->GetFilter().m_strText, "");
  EXPECT_EQ(tuning->GetSelectedName(), selected);
  EXPECT_TRUE(tuning->GetLeaf("Leaves.Count", false)->IsShown());
}

TEST_F(TuningEditorTest, EditedValueIsSavedAndTheSelectionComesBack) {
  Select("Waterfall.TexturesPreview");
  Press('S');
  EXPECT_EQ(handler.changes.back(), std::make_pair(std::string("Waterfall.TexturesPreview"), 0.f));
  tuning->GetValue("Waterfall.TexturesPreview");  // read by its user, so saved without "#"
  ASSERT_TRUE(tuning->Save(root + "/values.txt"));
  std::ifstream in(root + "/values.txt", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The line break in front of the name proves that no "#" precedes it.
  EXPECT_NE(text.find("\r\nWaterfall.TexturesPreview 0.0000000000 (bool)\r\n"), std::string::npos);
  Reload();
  EXPECT_EQ(Value("Waterfall.TexturesPreview"), 0.f);
  // No Select after Reload: the selection and the open branch come from the saved file.
  EXPECT_EQ(tuning->GetSelectedName(), "Waterfall.TexturesPreview");
  EXPECT_TRUE(tuning->GetRoot().FindBranch("Waterfall")->IsExpanded());
}

// What the editor queues for the window of lines around the selection.
TEST_F(TuningEditorTest, DrawsTheWindowOfLinesAroundTheSelection) {
  ASSERT_TRUE(pFont->LoadFromResource("NEWFONT.FNT"));
  TuningControl::CStyle style(*tuning, "Tuning");  // creates the style values it misses
  // Two lines each way around the selected line S: five lines from S - 2 to S + 2.
  style.m_nShownLines = 2;
  Press(VK_F5);
  Select("Water.Level");
  platform_testing::Journal journal(device);
  journal.Clear();
  device->BeginScene();
  CachedTextBatch batch(*pText);
  tuning->RenderEditor(batch, style);
  device->EndScene();

  const std::vector<std::string> expected = {"Water.Level",  // header
                                             "AspectRatio",
                                             " = ",
                                             "AR_16_9",
                                             "(..)",  // S - 2
                                             "- ",
                                             "Water",  // S - 1
                                             "Level",
                                             " = ",
                                             "2.0000000000",
                                             "(0.1000000015 [0.0000000000 - 20.0000000000])",  // S
                                             "- ",
                                             "Waves",
                                             " ",
                                             "(..)",  // S + 1
                                             "[",
                                             "0",
                                             "] = ",
                                             "1.0000000000"};  // S + 2
  ASSERT_EQ(QueuedTexts(), expected);
  const std::vector<CachedText::TTextRecord>& q = pText->GetQueue();
  const float h = static_cast<float>(pFont->GetLineHeight());
  // S is drawn at Tuning.Pos.y = 240, S - 1 one line height above it, and the header four above,
  // clear of the top line S - 2. Positions are floored to whole pixels, then moved by half a
  // pixel.
  EXPECT_FLOAT_EQ(q[0].m_fY, std::floor(240 - 4 * h) + 0.5f);
  EXPECT_FLOAT_EQ(q[5].m_fY, std::floor(240 - h) + 0.5f);
  // Tuning.Pos.x 10 plus TabShift 15 per level: Level, two deep, starts at 40.5 and an array
  // element at 55.5.
  EXPECT_FLOAT_EQ(q[7].m_fX, 10 + 2 * 15 + 0.5f);  // depth 2
  EXPECT_FLOAT_EQ(q[7].m_fY, 240.5f);
  EXPECT_FLOAT_EQ(q[15].m_fX, 10 + 3 * 15 + 0.5f);  // array elements one level deeper
  EXPECT_FLOAT_EQ(q[8].m_fX, std::floor(q[7].m_fX - 0.5f + pText->GetTextWidth("Level", 1)) + 0.5f);
  // The selected line is highlighted: its colour plus ActiveAdd, opaque.
  EXPECT_NEAR(q[7].m_Color[0], 0.79f, 1e-6);
  EXPECT_EQ(q[7].m_Color[3], 1.f);
  EXPECT_EQ(q[1].m_Color[0], 0.f);
  // One background rectangle behind the header and each drawn line.
  EXPECT_EQ(journal.Draws().size(), 6u);
}

}  // namespace

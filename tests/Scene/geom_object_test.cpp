// Geometry objects: building from the archive, mesh-frame animation and timed events, copies and
// clones, visibility, bounds and the ray, pick and screen queries.
#include <cfloat>
#include <cmath>
#include <memory>
#include <utility>

#include "Camera.h"
#include "Light.h"
#include "ObjectInfoOverlay.h"
#include "SoftwareMesh.h"
#include "Timer.h"
#include "mesh_fixture.h"

namespace {

// Exercises geometry objects built from small in-memory archive messages, with time moved by hand.
// Record makes an object whose frame k is a flat grid raised to z = 10 * k, so a blended height
// read from the vertex buffer shows directly where the play head stands. Tests typically build an
// object, hand it to the fixture's scene through Add, start an animation, set the clock with At
// and call UpdateAnimation before reading anything back. The clock and the information overlay are
// global, so set-up and tear-down reset them between tests.
class GeomObjectTest : public MeshFixture {
 protected:
  // The timers are reset and set to 0 before the fixture builds its scene. Material "M" must be in
  // the scene before any object is built, because meshes made from the grid message look it up by
  // that name.
  void SetUp() override {
    ResetGlobalTimers();
    EnableDebugTimer();
    GetGlobalTimer()->SetTime(0.0f);
    MeshFixture::SetUp();
    scene->SetMaterial("M", NewSceneMaterial("M"));
    device->GetViewport(&viewport);
  }
  // The fixture is torn down first, while the overlay that objects register with and the global
  // timers still exist.
  void TearDown() override {
    MeshFixture::TearDown();
    ObjectInfoOverlay::DestroyInstance();
    ResetGlobalTimers();
  }

  // A material the scene owns.
  static Material* NewSceneMaterial(const std::string& name) {
    // Registers nothing itself: ownership passes when the caller hands the pointer to
    // scene->SetMaterial.
    Material* pMaterial = new Material;
    pMaterial->SetName(name);
    return pMaterial;
  }

  // The grid message with every z moved by dz.
  static ScenePack::Mesh Lifted(ScenePack::Mesh message, float dz) {
    std::string bytes = message.vertices();
    // z is the third float of a vertex, hence the start at byte 8 and the step of one whole
    // MeshVertex. The bound stops before a partial value at the end of the string.
    for (size_t at = 8; at + 4 <= bytes.size(); at += sizeof(MeshVertex)) {
      float z;
      // Copied out and back with memcpy because the bytes of a string carry no alignment promise
      // for a float.
      std::memcpy(&z, &bytes[at], 4);
      z += dz;
      std::memcpy(&bytes[at], &z, 4);
    }
    message.set_vertices(bytes);
    return message;
  }

  // An archive object whose frame k holds, per mesh, the grid lifted by 10 * k.
  static ScenePack::GeomObject Record(const std::string& name, const std::vector<int32_t>& timesMs,
                                      unsigned meshCount = 1, unsigned grid = 1) {
    // Times are in milliseconds. With kFourFrames the heights are 0, 10, 20 and 30, so a vertex at
    // z = 15 lies halfway between frames 1 and 2. A single time of 0 gives one unraised frame.
    ScenePack::GeomObject message;
    message.mutable_object()->set_name(name);
    for (size_t k = 0; k < timesMs.size(); ++k) {
      ScenePack::MeshFrame* frame = message.add_meshframe();
      frame->set_time(timesMs[k]);
      for (unsigned i = 0; i < meshCount; ++i) *frame->add_mesh() = Lifted(Grid(grid, grid), 10.0f * k);
    }
    return message;
  }

  // Built and registered with the fixture's scene, which deletes it.
  GeomObject* Add(GeomObject* pObject) {
    scene->AddObject(pObject);
    return pObject;
  }

  // The z of vertex i in the mesh's vertex-buffer copy.
  static float BufferZ(Mesh* pMesh, unsigned i) {
    // Reads the buffer that blending writes to, not the mesh's own vertex data. The index i must
    // be below the mesh's vertex count; the 8 skips x and y.
    const uint8_t* data = static_cast<const uint8_t*>(pMesh->GetVertexHandle()->GetData(false));
    float z;
    std::memcpy(&z, data + size_t(i) * pMesh->GetStride() + 8, 4);
    return z;
  }

  // Takes absolute seconds, not a step. Objects notice the new time at their next UpdateAnimation.
  static void At(float seconds) { GetGlobalTimer()->SetTime(seconds); }

  // Read from the device in SetUp; the screen and pick tests derive their expected pixels from it.
  D3DVIEWPORT9 viewport{};
};

// Key times 0, 33, 67 and 100 ms.
const std::vector<int32_t> kFourFrames = {0, 33, 67, 100};

TEST_F(GeomObjectTest, OneFrameObjectIsOptimisedAndCannotAnimate) {
  GeomObject* pObject = Add(new GeomObject(Record("Rock", {0}, 1, 4), scene.get()));
  ASSERT_EQ(pObject->GetMeshCount(), 1u);
  Mesh* pMesh = pObject->GetMesh(0);
  EXPECT_EQ(pMesh->GetOwner(), pObject);
  // Reordered for the vertex cache.
  const ScenePack::Mesh grid = Grid(4, 4);
  // Compares raw bytes, so a changed vertex order is enough to make them differ even though the
  // shape is the same.
  EXPECT_NE(std::string(pMesh->GetVertexData().begin(), pMesh->GetVertexData().end()), grid.vertices());
  // A lone frame serves as the mesh itself: no snapshot and no key time are kept for it.
  EXPECT_EQ(pObject->GetMeshFrameCount(), 0u);
  EXPECT_EQ(pObject->GetMeshFrameTrack().GetKeyCount(), 0u);
  EXPECT_EQ(pObject->GetAnimationLengthMs(), 0u);
  EXPECT_EQ(pObject->GetLocalMin(), D3DXVECTOR3(0, 0, 0));
  EXPECT_EQ(pObject->GetLocalMax(), D3DXVECTOR3(4, 4, 0));

  // Set before the refused start on purpose. A start that succeeds clears the static flag and
  // makes the vertex buffer dynamic, so both must be unchanged here to show that the refusal came
  // before any side effect.
  pObject->SetStatic(true);
  const DWORD usage = pMesh->GetVertexBufferUsage();
  pObject->StartAnimation(0, 100, 0, 1.0f, -1, false);
  EXPECT_FALSE(pObject->IsAnimationPlaying());
  EXPECT_TRUE(pObject->IsStatic());
  EXPECT_EQ(pMesh->GetVertexBufferUsage(), usage);
}

TEST_F(GeomObjectTest, FourFramesGiveKeyTimesLengthAndTheBlendOfTheTwoAroundThePlayHead) {
  GeomObject* pObject = Add(new GeomObject(Record("Fish", kFourFrames, 1, 2), scene.get()));
  Mesh* pMesh = pObject->GetMesh(0);
  // Animated meshes keep the archive's vertex order.
  const ScenePack::Mesh grid = Grid(2, 2);
  // Snapshots match the mesh vertex by vertex, so reordering the mesh alone would pair each vertex
  // with the wrong one in the frames.
  EXPECT_EQ(std::string(pMesh->GetVertexData().begin(), pMesh->GetVertexData().end()), grid.vertices());
  ASSERT_EQ(pObject->GetMeshFrameCount(), 4u);
  const GeomObject::MeshFrameTrack& track = pObject->GetMeshFrameTrack();
  ASSERT_EQ(track.GetKeyCount(), 4u);
  // Seconds are formed as milliseconds times 0.001f.
  const float keys[4] = {0.0f, 33 * 0.001f, 67 * 0.001f, 100 * 0.001f};
  for (unsigned k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(track.GetKeyTime(k), keys[k]);
    EXPECT_FLOAT_EQ(pObject->GetMeshFrame(k)->time, keys[k]);
  }
  EXPECT_EQ(pObject->GetAnimationStartMs(), 0u);
  EXPECT_EQ(pObject->GetAnimationLengthMs(), 100u);
  // The local box is the first frame's.
  EXPECT_EQ(pObject->GetLocalMax(), D3DXVECTOR3(2, 2, 0));

  // Starts from a static object so that the checks after the start can see the flag being cleared.
  pObject->SetStatic(true);
  pObject->StartAnimation(0, 100, 0, 1.0f, -1, false);
  EXPECT_TRUE(pObject->IsAnimationPlaying());
  EXPECT_FALSE(pObject->IsStatic());
  EXPECT_TRUE(pMesh->GetVertexBufferUsage() & D3DUSAGE_DYNAMIC);

  At(0.05f);
  pObject->UpdateAnimation();
  // (0.05 - 0.033) / (0.067 - 0.033) = 0.5, so every vertex is expected at z = 10 + 10 * 0.5 = 15.
  const float blend = (0.05f - keys[1]) / (keys[2] - keys[1]);
  for (unsigned i = 0; i < pMesh->GetVertexCount(); ++i) EXPECT_NEAR(BufferZ(pMesh, i), 10 + 10 * blend, 1e-4) << i;
  EXPECT_EQ(pObject->GetCurrentKeyTime(), 0);
  // Progress is the share of the window played: 0.05 s of 0.1 s.
  EXPECT_NEAR(pObject->GetAnimationProgress(), 0.5f, 1e-5);
  // It plays for ever: a later pass blends the same way.
  At(10.05f);
  // 10.05 s is a hundred full passes of 0.1 s plus 0.05 s. Floats near 10 are about 1e-6 apart and
  // z moves by about 294 units a second here, so the tolerance is wider than in the first pass.
  pObject->UpdateAnimation();
  EXPECT_TRUE(pObject->IsAnimationPlaying());
  EXPECT_NEAR(BufferZ(pMesh, 0), 10 + 10 * blend, 1e-3);
}

TEST_F(GeomObjectTest, TrackSamplesKeysAndBlendsAcrossTheWindow) {
  GeomObject* pObject = Add(new GeomObject(Record("Fish", kFourFrames), scene.get()));
  GeomObject::MeshFrameTrack& track = pObject->GetMeshFrameTrack();
  // Start values that a stopped track would not produce, so the checks can tell an untouched
  // output from a written one.
  int key = 7;
  float blend = 5.0f, play = 5.0f;
  track.Sample(&key, &blend, &play);
  EXPECT_EQ(key, 0);  // stopped: nothing else written
  EXPECT_EQ(blend, 5.0f);
  EXPECT_EQ(play, 5.0f);
  EXPECT_EQ(pObject->GetAnimationProgress(), 0.0f);

  // Windows are absolute archive times; the offset is the timer's time inside the window.
  struct Case {
    std::vector<int32_t> keysMs;
    float start, end, offset;
    // The lower of the two keys being blended; the other is the one after it.
    int key;
    // Weight of the following key: 0 is wholly this key, 1 wholly the next.
    float blend;
  } cases[] = {
      {kFourFrames, 0.033f, 0.1f, 0.017f, 1, (0.05f - 0.033f) / (0.067f - 0.033f)},
      {kFourFrames, 0.0f, 0.1f, 0.09f, 2, (0.09f - 0.067f) / (0.1f - 0.067f)},
      {{0, 10, 20, 100}, 0.0f, 0.1f, 0.05f, 2, 0.375f},  // the estimate is low: walks up
      {{0, 80, 90, 100}, 0.0f, 0.1f, 0.05f, 0, 0.625f},  // the estimate is high: walks down
      {kFourFrames, 0.0f, 0.2f, 0.1f, 2, 1.0f},          // on the last key time
      {kFourFrames, 0.0f, 0.2f, 0.15f, 0, 0.0f},         // past the last key
  };
  // In the third case the play head at 0.05 lies between 0.02 and 0.1, giving key 2 and 0.03 /
  // 0.08 = 0.375. In the fourth it lies between 0 and 0.08, giving key 0 and 0.05 / 0.08 = 0.625.
  // On the last key time the answer is the last pair at full blend, not a key without a successor.
  for (const Case& c : cases) {
    // A fresh track for each case, so no playing state carries over.
    GeomObject::MeshFrameTrack caseTrack;
    for (int32_t ms : c.keysMs) caseTrack.AddKeyTime(static_cast<float>(ms) * 0.001f);
    // The clock is not moved between Start and Sample, so the play head is exactly start plus
    // offset.
    caseTrack.Start(c.start, c.end, c.offset, 1.0f, -1, false);
    caseTrack.Sample(&key, &blend, &play);
    EXPECT_EQ(key, c.key) << c.offset;
    EXPECT_NEAR(blend, c.blend, 1e-4) << c.offset;
    EXPECT_NEAR(play, c.start + c.offset, 1e-6) << c.offset;
  }
  // One key time: the track never starts.
  GeomObject::MeshFrameTrack single;
  // Blending needs two keys, so a track with one refuses to start even for a valid window.
  single.AddKeyTime(0.0f);
  single.Start(0.0f, 1.0f, 0.0f, 1.0f, -1, false);
  EXPECT_FALSE(single.IsPlaying());
}

TEST_F(GeomObjectTest, UsedUpLoopsStopAtTheEndOrRewoundPoseAndEmptyWindowsStartNothing) {
  for (bool rewind : {false, true}) {
    GeomObject* pObject = Add(new GeomObject(Record(rewind ? "Rewound" : "Ended", kFourFrames), scene.get()));
    Mesh* pMesh = pObject->GetMesh(0);
    // The first round leaves the clock at 0.33, so it is put back before the second.
    At(0.0f);
    // A window of no length, then one that ends before it starts; neither may set the object
    // playing.
    pObject->StartAnimation(100, 100, 0, 1.0f, 2, rewind);
    pObject->StartAnimation(100, 0, 0, 1.0f, 2, rewind);
    EXPECT_FALSE(pObject->IsAnimationPlaying());

    // Two passes of 0.1 s last until 0.2 s: at 0.15 the second is under way, at 0.25 both are used
    // up.
    pObject->StartAnimation(0, 100, 0, 1.0f, 2, rewind);
    At(0.15f);
    pObject->UpdateAnimation();
    EXPECT_TRUE(pObject->IsAnimationPlaying());
    At(0.25f);
    pObject->UpdateAnimation();
    EXPECT_FALSE(pObject->IsAnimationPlaying());
    // Without rewinding the object rests on frame 3, at z = 30; with it, on frame 0, at z = 0.
    const float pose = rewind ? 0.0f : 30.0f;
    EXPECT_NEAR(BufferZ(pMesh, 0), pose, 1e-4) << rewind;
    At(0.33f);
    // An update after the stop must neither move the pose nor restart the animation.
    pObject->UpdateAnimation();
    EXPECT_NEAR(BufferZ(pMesh, 0), pose, 1e-4) << rewind;
    EXPECT_EQ(pObject->GetAnimationProgress(), 0.0f);
  }
}

TEST_F(GeomObjectTest, TimedEventsFireWhenThePlayHeadPassesThemAlsoAcrossTheWrap) {
  GeomObject* pObject = Add(new GeomObject(Record("Fish", kFourFrames), scene.get()));
  std::vector<std::pair<int, float>> fired;
  // Captured by reference, so the same callback can check the sender for the second object once
  // this is switched.
  GeomObject* pPlaying = pObject;
  auto record = [&](int argument, GeomObject* pSource, float m) {
    EXPECT_EQ(pSource, pPlaying);
    fired.emplace_back(argument, m);
  };
  pObject->AddTimedEvent(0.0f, record, 1);   // the start of the window
  pObject->AddTimedEvent(0.06f, record, 2);  // inside
  pObject->AddTimedEvent(0.2f, record, 3);   // outside: never
  pObject->AddTimedEvent(100 * 0.001f, record, 4);  // the end of the window
  pObject->StartAnimation(0, 100, 0, 1.0f, -1, false);

  // Each step lists the events passed since the step before, not since the start.
  struct Step {
    float time;
    std::vector<int> fires;
  } steps[] = {
      {0.0f, {1}},      // lands exactly on the start
      {0.02f, {}},      //
      {0.07f, {2}},     // passes 0.06
      {0.12f, {1, 4}},  // wraps: passes the end and the start
      {0.15f, {}},      //
      {0.18f, {2}},     // passes 0.06 in the second pass
  };
  for (const Step& step : steps) {
    fired.clear();
    At(step.time);
    pObject->UpdateAnimation();
    // Arguments are compared in the order the callbacks ran. At the wrap that is 1 before 4, the
    // order of registration, although the end of the window is passed first.
    std::vector<int> arguments;
    for (const auto& f : fired) arguments.push_back(f.first);
    EXPECT_EQ(arguments, step.fires) << step.time;
  }
  ASSERT_FALSE(fired.empty());
  // Still the list of the last step: 0.18 s is 0.08 s into the second pass. The callback receives
  // that, not the event's own 0.06.
  EXPECT_NEAR(fired[0].second, 0.08f, 1e-5);  // the play head is passed along

  // A window starting above 0 fires its start event on the first sample.
  GeomObject* pLater = Add(new GeomObject(Record("Later", kFourFrames), scene.get()));
  pLater->AddTimedEvent(0.033f, record, 5);
  // The offset of 5 ms puts the play head at 0.038, already beyond the event at 0.033, which must
  // still fire.
  pLater->StartAnimation(33, 100, 5, 1.0f, -1, false);
  // Switched before the update, because the callback compares the sender with it.
  pPlaying = pLater;
  fired.clear();
  pLater->UpdateAnimation();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].first, 5);
}

TEST_F(GeomObjectTest, FramesThatDoNotFitTheMeshesAreRefusedAndBlendingStaysInsideTheLists) {
  ScenePack::GeomObject message = Record("Odd", {0, 33, 67, 100}, 2);
  message.mutable_meshframe(1)->mutable_mesh()->RemoveLast();  // one mesh short
  *message.mutable_meshframe(2)->mutable_mesh(1) = Lifted(Grid(1, 1), 20.0f);
  ScenePack::Mesh& shortMesh = *message.mutable_meshframe(2)->mutable_mesh(1);
  // Counts and bytes are shortened together, so the message agrees with itself and only disagrees
  // with the object's four-vertex mesh. Six index bytes are three 16-bit indices.
  shortMesh.set_numvertices(3);  // three vertices for a mesh of four
  shortMesh.set_vertices(shortMesh.vertices().substr(0, 3 * sizeof(MeshVertex)));
  shortMesh.set_numindices(3);
  shortMesh.set_indices(shortMesh.indices().substr(0, 6));
  GeomObject* pObject = Add(new GeomObject(message, scene.get()));

  EXPECT_EQ(CountLogged("ERROR: object Odd, mesh frame 1 has 1 meshes instead of 2; the frame is left out"), 1);
  EXPECT_EQ(CountLogged("ERROR: object Odd, mesh frame 2, mesh 1 has 3 vertices instead of 4; the frame is left out"),
            1);
  // Frames 0 and 3 remain. Their key times must be dropped along with the refused frames,
  // otherwise key k would no longer belong to frame k; hence key 1 is 0.1 s.
  ASSERT_EQ(pObject->GetMeshFrameCount(), 2u);
  const GeomObject::MeshFrameTrack& track = pObject->GetMeshFrameTrack();
  ASSERT_EQ(track.GetKeyCount(), 2u);
  EXPECT_FLOAT_EQ(track.GetKeyTime(1), 0.1f);

  // A frame added later with a single snapshot: the second mesh is left as it is.
  SoftwareMesh* pSnapshot = new SoftwareMesh(Lifted(Grid(1, 1), 50.0f));
  // The frame takes milliseconds, and its key time is added by a separate call in seconds. Both
  // are needed to keep the two lists in step.
  pObject->AddMeshFrame(200, {pSnapshot});
  pObject->GetMeshFrameTrack().AddKeyTime(0.2f);
  // The play head at 0.15 is halfway between the frame at 0.1 s (z = 30) and the added one at 0.2
  // s (z = 50), so mesh 0 lands on 40. Mesh 1 has no partner in the added frame and keeps its
  // built height of 0.
  pObject->StartAnimation(0, 200, 150, 1.0f, -1, false);
  pObject->UpdateAnimation();
  EXPECT_NEAR(BufferZ(pObject->GetMesh(0), 0), 40.0f, 1e-4);
  EXPECT_NEAR(BufferZ(pObject->GetMesh(1), 0), 0.0f, 1e-4);
}

TEST_F(GeomObjectTest, ClonesShareMaterialsPerSuffixAndVertexBuffersUnlessAsked) {
  GeomObject* pSource = Add(new GeomObject(Record("Fish", {0}), scene.get()));
  Material* pOriginal = scene->GetMaterial("M");
  ASSERT_EQ(pSource->GetMesh(0)->GetMaterial(), pOriginal);

  // The flags ask, in order, for own vertex buffers, for registration with the scene and for
  // cloning the children. A null parent places the clone under the source's parent, here the scene
  // root.
  GeomObject* pFirst = pSource->Clone("_a", scene.get(), nullptr, false, true, false);
  EXPECT_EQ(pFirst->GetName(), "Fish_a");
  EXPECT_EQ(scene->GetObject("Fish_a", Object::kGeomObject), pFirst);
  EXPECT_EQ(pFirst->GetParent(), scene->GetRoot());
  Material* pCopy = pFirst->GetMesh(0)->GetMaterial();
  ASSERT_NE(pCopy, pOriginal);
  EXPECT_EQ(pCopy->GetName(), "M_a");
  EXPECT_EQ(scene->GetMaterial("M_a"), pCopy);
  EXPECT_EQ(pFirst->GetMesh(0)->GetVertexHandle(), pSource->GetMesh(0)->GetVertexHandle());
  EXPECT_EQ(pFirst->GetMesh(0)->GetOwner(), pFirst);
  EXPECT_EQ(pSource->GetMesh(0)->GetMaterial(), pOriginal);

  // Not attached: the copy still stands beside the source, but the scene does not know it.
  GeomObject* pLoose = pSource->Clone("_a", scene.get(), nullptr, false, false, false);
  // The second clone with suffix "_a" finds "M_a" in the scene and reuses it instead of making
  // another copy.
  EXPECT_EQ(pLoose->GetMesh(0)->GetMaterial(), pCopy);
  EXPECT_EQ(pLoose->GetParent(), scene->GetRoot());
  EXPECT_EQ(scene->GetObject("Fish_a", Object::kGeomObject), pFirst);
  // The scene does not own an unregistered clone, so the test deletes it, after unlinking it so
  // that the root keeps no dangling child.
  scene->GetRoot()->RemoveChild(pLoose);
  delete pLoose;

  GeomObject* pOwn = pSource->Clone("_b", scene.get(), pFirst, true, true, false);
  EXPECT_EQ(pOwn->GetParent(), pFirst);
  EXPECT_NE(pOwn->GetMesh(0)->GetMaterial(), pCopy);
  EXPECT_EQ(pOwn->GetMesh(0)->GetMaterial()->GetName(), "M_b");
  EXPECT_NE(pOwn->GetMesh(0)->GetVertexHandle(), pSource->GetMesh(0)->GetVertexHandle());

  // Without a scene there is no material map: the source's materials stay.
  GeomObject* pBare = pSource->Clone("_c", nullptr, nullptr, false, true, false);
  EXPECT_EQ(pBare->GetMesh(0)->GetMaterial(), pOriginal);
  // Cloned without a scene, so nothing owns it yet; adding it here lets the scene delete it.
  scene->AddObject(pBare);
}

TEST_F(GeomObjectTest, CopyRegistersAnewAndStartsWithItsOwnMeshesAndNoChildren) {
  // Fetched before the objects are built, so the list can be compared before and after the copy.
  ObjectInfoOverlay* overlay = ObjectInfoOverlay::Instance();
  GeomObject* pSource = Add(new GeomObject(Record("Fish", kFourFrames), scene.get()));
  GeomObject* pChild = Add(new GeomObject(Record("Fin", {0}), scene.get()));
  pSource->AddChild(pChild);
  pSource->m_bPickable = false;
  pSource->SetDebugFlags(0x02);
  const size_t before = overlay->m_Objects.size();
  GeomObject* pCopy = Add(new GeomObject(*pSource, "Fish2", true));
  EXPECT_EQ(overlay->m_Objects.size(), before + 1);
  // The list holds pointers to the CObjectInformation base, whose address may differ from that of
  // the whole object; the cast makes them comparable.
  EXPECT_EQ(overlay->m_Objects.back(), static_cast<CObjectInformation*>(pCopy));
  EXPECT_FALSE(pCopy->m_bPickable);
  EXPECT_EQ(pCopy->GetDebugFlags(), 0x02u);
  EXPECT_EQ(pCopy->GetChildCount(), 0u);
  EXPECT_EQ(pCopy->GetMeshFrameCount(), 4u);
  // Snapshots are shared by reference count rather than duplicated, while the meshes the blend is
  // written to are separate.
  EXPECT_EQ(pCopy->GetMeshFrame(1)->meshes[0], pSource->GetMeshFrame(1)->meshes[0]);
  EXPECT_EQ(pSource->GetMeshFrame(1)->meshes[0]->GetRefCount(), 2);
  ASSERT_EQ(pCopy->GetMeshCount(), 1u);
  EXPECT_NE(pCopy->GetMesh(0), pSource->GetMesh(0));
  EXPECT_EQ(pCopy->GetMesh(0)->GetOwner(), pCopy);

  // A copy with its own buffers plays without moving the source's vertices.
  pCopy->StartAnimation(0, 100, 50, 1.0f, -1, false);
  pCopy->UpdateAnimation();
  EXPECT_GT(BufferZ(pCopy->GetMesh(0), 0), 10.0f);
  EXPECT_EQ(BufferZ(pSource->GetMesh(0), 0), 0.0f);
}

TEST_F(GeomObjectTest, RecursiveClonesAndVisibilityWalkGeometryChildrenOnly) {
  ScenePack::Scene archive;
  GeomObject* pBody = Add(new GeomObject(Record("Body", {0}), scene.get()));
  GeomObject* pFin = Add(new GeomObject(Record("Fin", {0}), scene.get()));
  GeomObject* pTip = Add(new GeomObject(Record("Tip", {0}), scene.get()));
  Light* pLamp = new Light(*scenepack::AddLight(&archive, "Lamp", ScenePack::Light::POINT, scenepack::Identity()));
  scene->AddObject(pLamp);
  GeomObject* pUnderLamp = Add(new GeomObject(Record("Glow", {0}), scene.get()));
  Camera* pEye = new Camera("Eye");
  scene->AddObject(pEye);
  // The tree is Body over Fin, Lamp and Eye, with Tip under Fin and Glow under Lamp. Glow is
  // geometry, but can only be reached through a light.
  pBody->AddChild(pFin);
  pFin->AddChild(pTip);
  pBody->AddChild(pLamp);
  pLamp->AddChild(pUnderLamp);
  pBody->AddChild(pEye);

  pBody->SetVisible(false, true);
  EXPECT_FALSE(pBody->IsVisible());
  EXPECT_FALSE(pFin->IsVisible());
  EXPECT_FALSE(pTip->IsVisible());
  EXPECT_TRUE(pUnderLamp->IsVisible());  // below a light: untouched
  pBody->SetVisible(true, false);
  EXPECT_TRUE(pBody->IsVisible());
  EXPECT_FALSE(pFin->IsVisible());

  GeomObject* pClone = pBody->Clone("_c", scene.get(), nullptr, false, true, true);
  // Of Body's three children only Fin is geometry, so the light and the camera are left out of the
  // clone.
  ASSERT_EQ(pClone->GetChildCount(), 1u);
  GeomObject* pFinClone = static_cast<GeomObject*>(pClone->GetChild(0));
  EXPECT_EQ(pFinClone->GetName(), "Fin_c");
  ASSERT_EQ(pFinClone->GetChildCount(), 1u);
  EXPECT_EQ(pFinClone->GetChild(0)->GetName(), "Tip_c");
  EXPECT_EQ(scene->GetObject("Tip_c", Object::kGeomObject), pFinClone->GetChild(0));
  EXPECT_EQ(scene->GetObject("Lamp_c", Object::kObject), nullptr);
  EXPECT_EQ(pBody->GetChildCount(), 3u);  // the source keeps its own children only
}

TEST_F(GeomObjectTest, BoundsOfMeshesAndGeometryChildrenInWorldAndLocalSpace) {
  GeomObject root("SceneRoot");
  D3DXVECTOR3 lo, hi;
  // With no meshes the minimum is the largest float and the maximum the most negative one, so
  // merging an empty box into another changes nothing.
  EXPECT_EQ(*root.GetWorldBoundsMin(&lo, false), D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX));
  EXPECT_EQ(lo.x, 3.4028235e38f);
  EXPECT_EQ(*root.GetWorldBoundsMax(&hi, true), D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX));

  GeomObject* pParent = Add(new GeomObject(Record("Parent", {0}, 1, 2), scene.get()));
  GeomObject* pChild = Add(new GeomObject(Record("Child", {0}, 1, 1), scene.get()));
  pParent->AddChild(pChild);
  // World matrices are written directly, so the child is not placed relative to its parent. The
  // parent spans (10, 0, 0) to (12, 2, 0) and the child (0, -5, 3) to (1, -4, 3); with children
  // included the box is (0, -5, 0) to (12, 2, 3).
  D3DXMatrixTranslation(&pParent->m_mWorld, 10, 0, 0);
  D3DXMatrixTranslation(&pChild->m_mWorld, 0, -5, 3);
  EXPECT_EQ(*pParent->GetWorldBoundsMin(&lo, false), D3DXVECTOR3(10, 0, 0));
  EXPECT_EQ(*pParent->GetWorldBoundsMax(&hi, false), D3DXVECTOR3(12, 2, 0));
  EXPECT_EQ(*pParent->GetWorldBoundsMin(&lo, true), D3DXVECTOR3(0, -5, 0));
  EXPECT_EQ(*pParent->GetWorldBoundsMax(&hi, true), D3DXVECTOR3(12, 2, 3));
  // Local bounds ignore the world matrix, so the shift by 10 does not appear.
  EXPECT_EQ(*pParent->GetLocalBoundsMax(&hi), D3DXVECTOR3(2, 2, 0));
  EXPECT_EQ(*pParent->GetLocalSize(&hi), D3DXVECTOR3(2, 2, 0));
}

TEST_F(GeomObjectTest, ScreenBoundsOfABoxInViewAcrossTheEdgeAndBehindTheCamera) {
  Camera eye("Eye");
  const D3DXVECTOR3 from(0, 0, -100), at(0, 0, 0), up(0, 1, 0);
  // The eye stands at z = -100 looking along +Z, so objects with z below -100 are behind it.
  D3DXMatrixLookAtLH(&eye.m_mView, &from, &at, &up);
  GeomObject* pObject = Add(new GeomObject(Record("Quad", {0}, 1, 2), scene.get()));
  float x0, y0, x1, y1;

  // Centred in front: symmetric about the middle of the viewport.
  D3DXMatrixTranslation(&pObject->m_mWorld, -1, -1, 0);
  pObject->GetScreenBounds(&eye, &x0, &y0, &x1, &y1);
  const float w = float(viewport.Width), h = float(viewport.Height);
  // The 2 x 2 quad is centred on the view axis, so its left and right edges lie equally far from
  // the middle and add up to the width.
  EXPECT_NEAR(x0 + x1, w, 1e-3);
  EXPECT_NEAR(y0 + y1, h, 1e-3);
  EXPECT_LT(x0, x1);
  EXPECT_LT(y0, y1);

  // Wider than the view: clamped to the viewport's edges.
  D3DXMatrixScaling(&pObject->m_mWorld, 1000, 1, 1);
  // Set after the scaling, which overwrites the whole matrix. The quad's x range 0 to 2000 becomes
  // -1000 to 1000, far wider than the view at a distance of 100.
  pObject->m_mWorld._41 = -1000;
  pObject->GetScreenBounds(&eye, &x0, &y0, &x1, &y1);
  EXPECT_NEAR(x0, 0.0f, 1e-2);
  EXPECT_NEAR(x1, w, 1e-2);

  // Behind the camera: the start values.
  D3DXMatrixTranslation(&pObject->m_mWorld, -1, -1, -300);
  pObject->GetScreenBounds(&eye, &x0, &y0, &x1, &y1);
  EXPECT_EQ(x0, FLT_MAX);
  EXPECT_EQ(y0, FLT_MAX);
  EXPECT_EQ(x1, 1.1754944e-38f);
  EXPECT_EQ(y1, 1.1754944e-38f);
}

TEST_F(GeomObjectTest, RaysTakeTheNearestMeshWhilePicksTakeTheFirstMeshWithAHit) {
  // Mesh 0 at z = 50, mesh 1 at z = 0, both across the line through the middle of the view.
  ScenePack::GeomObject message = Record("Pair", {0}, 2, 2);
  *message.mutable_meshframe(0)->mutable_mesh(0) = Lifted(Grid(2, 2), 50.0f);
  GeomObject* pObject = Add(new GeomObject(message, scene.get()));
  D3DXMatrixTranslation(&pObject->m_mWorld, -1, -1, 0);

  const D3DXVECTOR3 origin(0, 0, -100), direction(0, 0, 1), far(0, 0, 300), away(5, 0, 1);
  // A recognisable value, so the miss below can show that the output is left alone.
  D3DXVECTOR3 hit(7, 7, 7);
  // This ray reaches x = 500 by the time it gets to z = 0, far beside both meshes.
  EXPECT_FALSE(pObject->IntersectRay(&hit, &origin, &away));
  EXPECT_EQ(hit, D3DXVECTOR3(7, 7, 7));
  ASSERT_TRUE(pObject->IntersectRay(&hit, &origin, &direction));
  EXPECT_NEAR(hit.z, 0.0f, 1e-4);
  // Hits behind the origin count too.
  ASSERT_TRUE(pObject->IntersectRay(&hit, &far, &direction));
  EXPECT_NEAR(hit.z, 50.0f, 1e-4);

  D3DXMATRIX view, projection;
  const D3DXVECTOR3 at(0, 0, 0), up(0, 1, 0);
  D3DXMatrixLookAtLH(&view, &origin, &at, &up);
  D3DXMatrixPerspectiveFovLH(&projection, 1.0f, float(viewport.Width) / viewport.Height, 1.0f, 1000.0f);
  // HitTest is given just a pixel, so the view and projection it needs must be set on the manager
  // first.
  manager->SetTransform(D3DTS_VIEW, &view);
  manager->SetTransform(D3DTS_PROJECTION, &projection);
  float distance = 0.0f;
  const int cx = int(viewport.Width / 2), cy = int(viewport.Height / 2);
  // Mesh 1 is nearer, 100 units from the eye, but mesh 0 comes first in the list and is hit at 50
  // - (-100) = 150.
  ASSERT_TRUE(pObject->HitTest(cx, cy, &distance));
  EXPECT_NEAR(distance, 150.0f, 1e-2);  // mesh 0 decides
  EXPECT_FALSE(pObject->HitTest(0, 0, &distance));
  // The distance output is optional.
  EXPECT_TRUE(pObject->HitTest(cx, cy, nullptr));

  // Behind the eye the distance is negative.
  D3DXMatrixTranslation(&pObject->m_mWorld, -1, -1, -300);
  // Mesh 0 now lies at z = -250, 150 units behind the eye at -100.
  ASSERT_TRUE(pObject->HitTest(cx, cy, &distance));
  EXPECT_NEAR(distance, -150.0f, 1e-2);
}

TEST_F(GeomObjectTest, InformationAnswersCountTheMeshesAndTransparencyFollowsTheFirstMesh) {
  GeomObject* pObject = Add(new GeomObject(Record("Pair", {0}, 2, 2), scene.get()));
  D3DXMatrixTranslation(&pObject->m_mWorld, 1, 2, 3);
  CObjectInformation* pInfo = pObject;
  EXPECT_EQ(pInfo->GetName(), "Pair");
  // A 2 x 2 grid has 9 vertices and 8 triangles, and the object has two of them.
  EXPECT_EQ(pInfo->GetVertexCount(), 18u);
  EXPECT_EQ(pInfo->GetTriangleCount(), 16u);
  EXPECT_EQ(D3DXVECTOR3(pInfo->GetPosition()), D3DXVECTOR3(1, 2, 3));
  pObject->SetVisible(false, false);
  EXPECT_FALSE(pInfo->IsVisible());

  Material* pGlass = NewSceneMaterial("Glass");
  pGlass->SetMapPresent(MapAlpha, true);
  scene->SetMaterial("Glass", pGlass);
  EXPECT_FALSE(pObject->IsTransparent());
  // Only the second mesh is glass at this point, which must not make the object transparent.
  pObject->GetMesh(1)->SetMaterial(pGlass);
  pObject->GetMesh(0)->SetMaterial(nullptr);
  EXPECT_FALSE(pObject->IsTransparent());  // the first mesh has no material
  pObject->GetMesh(0)->SetMaterial(pGlass);
  EXPECT_TRUE(pObject->IsTransparent());
  // An object without meshes has no first mesh to ask and counts as opaque.
  EXPECT_FALSE(GeomObject("Empty").IsTransparent());
}

}  // namespace

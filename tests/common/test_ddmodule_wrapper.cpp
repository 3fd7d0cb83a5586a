// The decoder-module host against a recording stub module.
#include <dlfcn.h>

#include <QtTest>
#include <memory>
#include <thread>
#include <vector>

#include "common/ddmodule_wrapper.h"
#include "tests/common/ddmodule_stub.h"

namespace {

QString StubPath() { return QStringLiteral(DD_STUB_PATH); }

// Nulls one entry of a table, named as in the table.
bool NullEntry(DDModuleVtab* t, const QByteArray& name) {
  if (name == "create") t->create = nullptr;
  else if (name == "destroy") t->destroy = nullptr;
  else if (name == "open_decoder") t->open_decoder = nullptr;
  else if (name == "set_output_format") t->set_output_format = nullptr;
  else if (name == "initialize_decoder") t->initialize_decoder = nullptr;
  else if (name == "set_option") t->set_option = nullptr;
  else if (name == "decode") t->decode = nullptr;
  else if (name == "get_decoded_frame") t->get_decoded_frame = nullptr;
  else if (name == "get_decoded_frame_size") t->get_decoded_frame_size = nullptr;
  else if (name == "get_status") t->get_status = nullptr;
  else if (name == "get_module_id") t->get_module_id = nullptr;
  else if (name == "get_major_version") t->get_major_version = nullptr;
  else if (name == "get_minor_version") t->get_minor_version = nullptr;
  else if (name == "get_revision") t->get_revision = nullptr;
  else return false;
  return true;
}

}  // namespace

class TestDDModuleWrapper : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void moduleFileLoadsOncePerPath();
  void entries_data();
  void entries();
  void failedCreateGivesNull();
  void missingFileGivesNullAndIsTriedAgain();
  void destructionDeletesDecodersThenDestroysOnce();
  void refusedCodecChangesNothing();
  void deletedDecoderClosesItsStream();
  void callsReachTheirStream();
  void boolResultsComeFromTheLowByte_data();
  void boolResultsComeFromTheLowByte();
  void callsAreSerialisedAcrossThreads();

 private:
  void* stub_ = nullptr;  // our own reference: the host's unloading keeps it mapped
  DDStubControl* control_ = nullptr;
  DDStubResetFunction reset_ = nullptr;
};

void TestDDModuleWrapper::initTestCase() {
  // Holding the stub open keeps its state while the host unloads it.
  stub_ = dlopen(DD_STUB_PATH, RTLD_NOW | RTLD_LOCAL);
  QVERIFY2(stub_ != nullptr, dlerror());
  auto control = reinterpret_cast<DDStubControlFunction>(dlsym(stub_, DD_STUB_CONTROL_SYMBOL));
  reset_ = reinterpret_cast<DDStubResetFunction>(dlsym(stub_, DD_STUB_RESET_SYMBOL));
  QVERIFY(control && reset_);
  control_ = control();
}

void TestDDModuleWrapper::init() { reset_(); }

void TestDDModuleWrapper::moduleFileLoadsOncePerPath() {
  // Two movies opened one after the other: one table, two instances, the
  // first destroyed in between.
  std::unique_ptr<DDModuleWrapper> first(DDModuleWrapper::Load(StubPath()));
  QVERIFY(first != nullptr);
  const int fetches = control_->table_fetches;
  QVERIFY(fetches <= 1);  // 0 when an earlier test left it loaded
  QCOMPARE(control_->creates.load(), 1);
  first.reset();
  QCOMPARE(control_->destroys.load(), 1);
  QCOMPARE(control_->last_destroyed.load(), intptr_t{0x1001});
  std::unique_ptr<DDModuleWrapper> second(DDModuleWrapper::Load(StubPath()));
  QVERIFY(second != nullptr);
  QCOMPARE(control_->table_fetches.load(), fetches);
  QCOMPARE(control_->creates.load(), 2);
  second.reset();

  // Another path (a copy of the same file) releases the table; coming back
  // loads it again.
  QTemporaryDir dir;
  const QString copy = dir.filePath(QStringLiteral("dd-macosx.x86.zll.4"));
  QVERIFY(QFile::copy(StubPath(), copy));
  std::unique_ptr<DDModuleWrapper> other(DDModuleWrapper::Load(copy));
  QVERIFY(other != nullptr);
  other.reset();
  std::unique_ptr<DDModuleWrapper> third(DDModuleWrapper::Load(StubPath()));
  QVERIFY(third != nullptr);
  QCOMPARE(control_->table_fetches.load(), fetches + 1);
}

void TestDDModuleWrapper::entries_data() {
  QTest::addColumn<QByteArray>("entry");
  QTest::addColumn<bool>("required");
  for (const char* name : {"create", "destroy", "open_decoder", "set_output_format",
                           "initialize_decoder", "set_option", "decode", "get_decoded_frame",
                           "get_decoded_frame_size", "get_major_version", "get_minor_version",
                           "get_revision"})
    QTest::newRow(name) << QByteArray(name) << true;
  QTest::newRow("get_status") << QByteArray("get_status") << false;
  QTest::newRow("get_module_id") << QByteArray("get_module_id") << false;
}

void TestDDModuleWrapper::entries() {
  QFETCH(QByteArray, entry);
  QFETCH(bool, required);
  QVERIFY(NullEntry(&control_->table, entry));
  std::unique_ptr<DDModuleWrapper> module(DDModuleWrapper::Load(StubPath()));
  if (required) {
    QVERIFY(module == nullptr);
    QCOMPARE(control_->creates.load(), 0);
    QCOMPARE(control_->destroys.load(), 0);
    return;
  }
  QVERIFY(module != nullptr);
  DecoderInterface* decoder = module->CreateDecoder(7);
  QVERIFY(decoder != nullptr);
  // A missing status entry is never called; the status is then 0.
  QCOMPARE(decoder->GetStatus(), entry == "get_status" ? 0 : 100);
  QCOMPARE(control_->status_calls.load(), entry == "get_status" ? 0 : 1);
  if (entry != "get_module_id") QCOMPARE(module->GetModuleId(), Q_UINT64_C(0x1234567890));
}

void TestDDModuleWrapper::failedCreateGivesNull() {
  control_->create_fails = true;
  QCOMPARE(DDModuleWrapper::Load(StubPath()), nullptr);
  QCOMPARE(control_->creates.load(), 1);
  QCOMPARE(control_->destroys.load(), 0);
}

void TestDDModuleWrapper::missingFileGivesNullAndIsTriedAgain() {
  QTemporaryDir dir;
  QCOMPARE(DDModuleWrapper::Load(dir.filePath(QStringLiteral("dd-macosx.x86.zll.4"))), nullptr);
  // A file that is no module at all.
  QFile junk(dir.filePath(QStringLiteral("junk")));
  QVERIFY(junk.open(QIODevice::WriteOnly));
  junk.write("not a library");
  junk.close();
  QCOMPARE(DDModuleWrapper::Load(junk.fileName()), nullptr);
  std::unique_ptr<DDModuleWrapper> module(DDModuleWrapper::Load(StubPath()));
  QVERIFY(module != nullptr);
  QCOMPARE(control_->table_fetches.load(), 1);
}

void TestDDModuleWrapper::destructionDeletesDecodersThenDestroysOnce() {
  auto* module = DDModuleWrapper::Load(StubPath());
  QVERIFY(module != nullptr);
  for (int codec : {1, 2, 3}) QVERIFY(module->CreateDecoder(codec) != nullptr);
  QCOMPARE(module->GetDecoderCount(), 3);
  delete module;  // the sanitizer run reports decoders left behind
  QCOMPARE(control_->destroys.load(), 1);
  QCOMPARE(control_->last_destroyed.load(), intptr_t{0x1001});
}

// A decoder given back leaves the module at once with its stream; one the
// module did not make, or given back twice, changes nothing. A module without
// close_decoder still loses the host's object.
void TestDDModuleWrapper::deletedDecoderClosesItsStream() {
  std::unique_ptr<DDModuleWrapper> module(DDModuleWrapper::Load(StubPath()));
  QVERIFY(module != nullptr);
  DecoderInterface* kept = module->CreateDecoder(1);
  DecoderInterface* brief = module->CreateDecoder(1);
  QCOMPARE(module->GetDecoderCount(), 2);
  QVERIFY(module->DeleteDecoder(brief));
  QCOMPARE(module->GetDecoderCount(), 1);
  QCOMPARE(control_->closed.load(), 1);
  QCOMPARE(control_->last_closed.load(), 1);
  QVERIFY(!module->DeleteDecoder(brief));
  QVERIFY(!module->DeleteDecoder(nullptr));
  QCOMPARE(control_->closed.load(), 1);
  QCOMPARE(kept->GetStatus(), 100);  // stream 0 still answers

  control_->table.close_decoder = nullptr;
  std::unique_ptr<DDModuleWrapper> old(DDModuleWrapper::Load(StubPath()));
  QVERIFY(old != nullptr);
  QVERIFY(old->DeleteDecoder(old->CreateDecoder(1)));
  QCOMPARE(old->GetDecoderCount(), 0);
  QCOMPARE(control_->closed.load(), 1);
}

void TestDDModuleWrapper::refusedCodecChangesNothing() {
  std::unique_ptr<DDModuleWrapper> module(DDModuleWrapper::Load(StubPath()));
  QVERIFY(module != nullptr);
  QVERIFY(module->CreateDecoder(1) != nullptr);
  control_->refused_codec = 9;
  // The caller learns whether the module does not decode the codec or
  // failed otherwise.
  bool unsupported = true;
  QCOMPARE(module->CreateDecoder(9, &unsupported), nullptr);
  QVERIFY(!unsupported);
  control_->refusal = DD_OPEN_CODEC_UNSUPPORTED;
  QCOMPARE(module->CreateDecoder(9, &unsupported), nullptr);
  QVERIFY(unsupported);
  QCOMPARE(module->CreateDecoder(9), nullptr);
  QCOMPARE(module->GetDecoderCount(), 1);
  DecoderInterface* next = module->CreateDecoder(2, &unsupported);
  QVERIFY(next != nullptr);
  QVERIFY(!unsupported);
  QCOMPARE(next->GetStatus(), 101);  // stream 1: the refusals took no id
  // A module without the frame delay and flush entries: no delay, nothing
  // held back.
  QCOMPARE(next->GetFrameDelay(), 0);
  QVERIFY(!next->Flush());
}

void TestDDModuleWrapper::callsReachTheirStream() {
  std::unique_ptr<DDModuleWrapper> module(DDModuleWrapper::Load(StubPath()));
  QVERIFY(module != nullptr);
  module->CreateDecoder(1);
  DecoderInterface* decoder = module->CreateDecoder(1);
  const char data[] = "packet";
  QVERIFY(decoder->Decode(0x63643030, data, 6));
  QCOMPARE(control_->last_instance.load(), intptr_t{0x1001});
  QCOMPARE(control_->last_stream.load(), 1);
  QCOMPARE(control_->last_chunk.load(), 0x63643030);
  QVERIFY(control_->last_data.load() == data);
  QCOMPARE(control_->last_length.load(), 6);
}

void TestDDModuleWrapper::boolResultsComeFromTheLowByte_data() {
  QTest::addColumn<int>("result");
  QTest::addColumn<bool>("expected");
  QTest::newRow("0") << 0 << false;
  QTest::newRow("1") << 1 << true;
  QTest::newRow("0x100") << 0x100 << false;
  QTest::newRow("0x101") << 0x101 << true;
  QTest::newRow("-256") << -256 << false;
  QTest::newRow("-1") << -1 << true;
}

void TestDDModuleWrapper::boolResultsComeFromTheLowByte() {
  QFETCH(int, result);
  QFETCH(bool, expected);
  std::unique_ptr<DDModuleWrapper> module(DDModuleWrapper::Load(StubPath()));
  QVERIFY(module != nullptr);
  DecoderInterface* decoder = module->CreateDecoder(1);
  control_->bool_result = result;
  QCOMPARE(decoder->SetOutputFormat(kPixelFormatI420), expected);
  QCOMPARE(decoder->Initialize(1, 0, nullptr, 0), expected);
  QCOMPARE(decoder->SetOption(1, 1), expected);
  QCOMPARE(decoder->Decode(0, "x", 1), expected);
}

void TestDDModuleWrapper::callsAreSerialisedAcrossThreads() {
  // Render thread, audio callback, thumbnail thread and GUI thread each drive
  // a decoder of one instance; no two calls may be inside the module at once.
  std::unique_ptr<DDModuleWrapper> module(DDModuleWrapper::Load(StubPath()));
  QVERIFY(module != nullptr);
  QList<DecoderInterface*> decoders;
  for (int i = 0; i < 4; ++i) decoders.append(module->CreateDecoder(i));
  // std::thread: its join is visible to ThreadSanitizer.
  std::vector<std::thread> threads;
  for (DecoderInterface* decoder : decoders) {
    threads.emplace_back([decoder] {
      for (int i = 0; i < 500; ++i) {
        decoder->Decode(0, "x", 1);
        decoder->GetDecodedFrame();
        decoder->GetDecodedFrameSize();
        decoder->GetStatus();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  QCOMPARE(control_->status_calls.load(), 2000);
  QCOMPARE(control_->most_inside.load(), 1);
}

QTEST_GUILESS_MAIN(TestDDModuleWrapper)
#include "test_ddmodule_wrapper.moc"

// The operation screen: drops start picture processes in order, the list addresses them.
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "Fixture.h"
#include "app/unSysParam.h"
#include "operate/unDroppedFiles.h"
#include "operate/unPictureProcesses.h"
#include "operate/unUserOperate.h"
#include "platform/core/Exception.h"

namespace {

// Stands in for the system: records launches and what was sent to which window; live
// pictures are the titles in `windows`.
class TRecordingProcesses : public IPictureProcesses {
public:
    // Stores the request and starts nothing, so a test can compare launches by number and order
    // right after a drop.
    void Launch(const TLaunchRequest& r) override { launches.push_back(r); }
    // The call is noted before a set failure is thrown, so attempts that fail can still be
    // counted. A title missing from windows gives 0, which stands for "no such window".
    unsigned long FindWindow(const std::string& title) override {
        calls.push_back("find " + title);
        if (!failure.empty()) throw Exception(failure);
        const auto it = windows.find(title);
        return it == windows.end() ? 0 : it->second;
    }
    // vanishing starts at 0, while Open hands out ids from 1001 up, so a window answers Gone only
    // when a test has put its id there.
    TSendResult Activate(unsigned long w) override {
        calls.push_back("activate " + std::to_string(w));
        return w == vanishing ? TSendResult::Gone : TSendResult::Handled;
    }
    TSendResult SendKeyDown(unsigned long w, std::uint16_t key) override {
        calls.push_back("key " + std::to_string(w) + " " + std::to_string(key));
        return keyResult;
    }
    std::vector<TLaunchRequest> launches;
    std::vector<std::string> calls;
    std::map<std::string, unsigned long> windows;
    unsigned long vanishing = 0;  // found, then gone before it can be reached
    std::string failure;
    // The answer given to each key sent. Setting NoAnswer plays a picture that hangs while its
    // window still exists, unlike Gone from Activate.
    TSendResult keyResult = TSendResult::Handled;
};

// Holds a real operation screen over the recording double. Tests drive the screen with events and
// button clicks, then read the effects from sys, from dialogs and from the list. After TearDown
// has reset the form, sys must not be used.
class OperateScreen : public AppDirFixture {
protected:
    void SetUp() override {
        AppDirFixture::SetUp();
        auto p = std::make_unique<TRecordingProcesses>();
        // Taken before the move, because p is empty afterwards. The form owns the object from then
        // on, and sys only looks into it.
        sys = p.get();
        form = std::make_unique<TfrmUserOperate>(std::move(p));
    }
    void TearDown() override {
        form.reset();
        AppDirFixture::TearDown();
    }

    // What a file manager hands over: a text/uri-list.
    static std::unique_ptr<QMimeData> Files(const std::vector<std::string>& paths) {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        // fromLocalFile encodes what a URL cannot hold as it stands, so a space or a percent sign
        // in a name has to survive the way to the screen and back.
        for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
        data->setUrls(urls);
        return data;
    }
    // Goes through the two steps of a real drop: the drop event is sent only when the enter event
    // was accepted, and a refusal at either step gives false. sendEvent delivers directly, so the
    // effects on the screen can be checked as soon as this returns.
    bool Drop(const QMimeData& data, Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction) {
        QDragEnterEvent enter(QPoint(100, 250), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form.get(), &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent drop(QPointF(100, 250), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form.get(), &drop);
        return drop.isAccepted();
    }
    // Drops `names` (files in the application directory) and marks each picture live.
    void Open(const std::vector<std::string>& names) {
        std::vector<std::string> paths;
        for (const auto& n : names) paths.push_back(Path(n));
        ASSERT_TRUE(Drop(*Files(paths)));
        // After the drop LaunchCount is the number of the last picture started, so the new ones
        // are the names.size() numbers ending there. With 4 pictures started before and 2 dropped
        // now, LaunchCount is 6 and the loop covers 5 and 6, with window ids 1005 and 1006. The
        // cast keeps the subtraction signed.
        for (int i = form->LaunchCount - int(names.size()) + 1; i <= form->LaunchCount; ++i)
            sys->windows["Glasswing_" + std::to_string(i)] = 1000 + i;
    }
    // Besides returning the visible rows, this checks that they match SubList in number, order and
    // text, so each call also tests that list and entries have not drifted apart. The second loop
    // ends at the shorter of the two, so a mismatch is reported without reading past an end.
    std::vector<std::string> Listed() const {
        std::vector<std::string> out;
        for (int i = 0; i < form->lstSubList->count(); ++i) out.push_back(form->lstSubList->item(i)->text().toStdString());
        EXPECT_EQ(out.size(), form->SubList.size());
        for (size_t i = 0; i < form->SubList.size() && i < out.size(); ++i) EXPECT_EQ(out[i], form->SubList[i].first);
        return out;
    }
    void Select(int row) { form->lstSubList->setCurrentRow(row); }
    // Asks the selection model and not the current row, since a list can have a current row with
    // nothing selected.
    bool NothingSelected() const { return form->lstSubList->selectionModel()->selectedIndexes().isEmpty(); }
    // The expected entry in dialogs.shown. The text before the first colon tells the kind of box,
    // here a plain message as opposed to error or save.
    static std::string NotFound(const std::string& name) {
        return "message:イメージ「" + name + "」は個別に終了されたか、Windowが取得できない状態にあります。";
    }

    TRecordingProcesses* sys = nullptr;
    std::unique_ptr<TfrmUserOperate> form;
};

TEST_F(OperateScreen, FormLayoutAndTexts) {
    EXPECT_EQ(form->windowTitle().toStdString(), "操作画面");
    EXPECT_EQ(form->frameGeometry(), QRect(106, 515, 451, 385));
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    const std::string memo = form->Memo1->toPlainText().toStdString();
    // The lines are indented with the full-width space U+3000, written as an escape because it
    // can't be told from ordinary spaces in the source.
    EXPECT_EQ(memo,
              "Jpegまたはビットマップ、ＰＮＧ、ＧＩＦファイルをここにドロップしてください。\n"
              "枠なしピクチャが起動します。\n"
              "\n"
              "また、次の使い方もできます。\n"
              "\u3000①Glasswingを、上記画像ファイルクリック時の\n"
              "\u3000\u3000起動アプリとして登録すると、そのままピクチャが起動します。\n"
              "\n"
              "\u3000②Glasswingのショートカットを作成し、上記画像ファイルを\n"
              "\u3000\u3000マウスでドラッグ・ドロップすると、そのままピクチャが起動します。\n"
              "\n"
              "\u3000③他の画像ビューアから、単体画像の表示時に、起動アプリとして\n"
              "\u3000\u3000Glasswingを指定する等、併用で利用にも適しています。");
    EXPECT_FALSE(form->Memo1->isReadOnly());
    EXPECT_EQ(form->lstSubList->selectionMode(), QAbstractItemView::SingleSelection);
    struct Button {
        QPushButton* b;
        const char* text;
        QRect at;
    } buttons[] = {
        {form->btnSend_Activate, "選択したイメージをアクティブ", {240, 176, 185, 33}},
        {form->btnSend_Terminate, "選択したイメージを終了", {240, 240, 185, 33}},
        {form->btnSend_AllDelete, "全イメージの終了", {240, 304, 89, 33}},
        {form->btnClose, "アプリの終了", {336, 304, 89, 33}},
    };
    for (const auto& b : buttons) {
        EXPECT_EQ(b.b->text().toStdString(), b.text);
        EXPECT_EQ(b.b->geometry(), b.at) << b.text;
    }
    EXPECT_EQ(form->btnSend_AllDelete->font().pixelSize(), 11);
    EXPECT_TRUE(form->btnClose->font().bold());
    // Texts in pixels, as the places they were laid out for: each fits at any DPI.
    for (const auto& b : buttons) {
        // pixelSize gives -1 for a font whose size was set in points, so a positive value shows
        // that the size was set in pixels.
        EXPECT_GT(b.b->font().pixelSize(), 0) << b.text;
        // Leaves 8 pixels for the button's edges: on the 89 pixel buttons the text may take 81 at
        // most.
        EXPECT_LE(QFontMetrics(b.b->font()).horizontalAdvance(b.b->text()), b.at.width() - 8) << b.text;
    }
    // A listed file's row holds the font's whole line, descenders included.
    form->lstSubList->addItem("photo.jpg");
    EXPECT_GE(form->lstSubList->visualItemRect(form->lstSubList->item(0)).height(),
              QFontMetrics(form->lstSubList->font()).height());
}

TEST_F(OperateScreen, ThreeFilesDroppedAtOnceStartThreeProcessesInDropOrder) {
    const std::string exe = ExecutablePath();
    // Keeps the slash at the end: /opt/x/prog gives /opt/x/. The launch request is compared with
    // exactly this form.
    const std::string exeDir = exe.substr(0, exe.rfind('/') + 1);
    // The names are not in alphabetical order, so sorting them would show. The space, the percent
    // sign and the non-ASCII letters would come out wrong if a path were decoded twice or split.
    const std::vector<std::string> paths = {Path("b.jpg"), Path("a photo.png"), Path("写真 100%.gif")};
    ASSERT_TRUE(Drop(*Files(paths)));
    ASSERT_EQ(sys->launches.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const std::string name = "Glasswing_" + std::to_string(i + 1);
        EXPECT_EQ(sys->launches[i], (TLaunchRequest{exe, {paths[i], name}, exeDir}));
        EXPECT_EQ(form->SubList[i].second.WindowName, name);
    }
    EXPECT_EQ(Listed(), (std::vector<std::string>{"b.jpg", "a photo.png", "写真 100%.gif"}));
    EXPECT_TRUE(NothingSelected());
    // Starting a few pictures looks up no window. Later tests rely on this when they expect calls
    // to hold only what a button caused.
    EXPECT_TRUE(sys->calls.empty());

    // The count goes on; the same file again is a new process and a second entry.
    ASSERT_TRUE(Drop(*Files({Path("b.jpg")})));
    ASSERT_EQ(sys->launches.size(), 4u);
    EXPECT_EQ(sys->launches[3].Arguments, (std::vector<std::string>{Path("b.jpg"), "Glasswing_4"}));
    EXPECT_EQ(Listed().back(), "b.jpg");
}

// Every picture holds one of the X server's few clients: a drop that would take the open
// pictures past the limit starts none of its files and says so once; pictures that
// have closed on their own no longer count.
TEST_F(OperateScreen, ADropPastTheMostPicturesAtOnceIsRefusedWithOneBox) {
    // Numbers the names from 0, while windows are numbered from 1, so open2.jpg belongs to
    // Glasswing_3.
    const auto names = [](int n, const std::string& stem) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.push_back(stem + std::to_string(i) + ".jpg");
        return out;
    };
    const int most = int(TfrmUserOperate::MostPictures);
    Open(names(most - 10, "open"));
    ASSERT_EQ(sys->launches.size(), size_t(most - 10));
    // From here on, shown holds only what the next drop causes.
    dialogs.shown.clear();

    std::vector<std::string> eleven;
    for (const auto& n : names(11, "more")) eleven.push_back(Path(n));
    // 90 open and 11 dropped would make 101, one more than the limit. The result of Drop is left
    // unchecked, as the test looks only at what the drop started and showed.
    Drop(*Files(eleven));
    EXPECT_EQ(sys->launches.size(), size_t(most - 10)) << "nothing of the drop starts";
    EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"message:一度に表示できる画像は100枚までです。ドロップされた11枚の画像は開きません（表示中: 90枚）。"}));
    EXPECT_EQ(form->SubList.size(), size_t(most - 10));

    // Two pictures closed by their users meanwhile: their entries go, and a drop of twelve
    // just fits.
    sys->windows.erase("Glasswing_3");
    // 90 less these 2 leaves 88, and 12 more make exactly 100. Launches are never taken back, so
    // their number becomes 90 + 12 = 102, which is most + 2.
    sys->windows.erase("Glasswing_7");
    dialogs.shown.clear();
    Open(names(12, "again"));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(form->SubList.size(), size_t(most));
    EXPECT_EQ(sys->launches.size(), size_t(most + 2));
    // The count alone would also be right if the wrong entries had gone, so the picture of
    // Glasswing_3 is looked for by name.
    for (const auto& entry : form->SubList) EXPECT_NE(entry.first, "open2.jpg");
}

TEST_F(OperateScreen, DropsWithoutLocalFilesAreRefusedAndNeverMoved) {
    // Text that looks like a path is still not a list of files, and a web address is a URL without
    // a local path. Both have to be refused at the enter event or at the drop.
    QMimeData text;
    text.setText("/tmp/x.jpg");
    QMimeData web;
    web.setUrls({QUrl("https://example.org/x.jpg")});
    EXPECT_FALSE(Drop(text));
    EXPECT_FALSE(Drop(web));
    EXPECT_TRUE(sys->launches.empty());

    // A file manager offering "move" only would delete what it believes we took.
    EXPECT_FALSE(Drop(*Files({Path("x.jpg")}), Qt::MoveAction));
    // Kept in a variable because the event stores only a pointer to the data, which must outlive
    // it.
    auto files = Files({Path("x.jpg")});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, files.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    // Both actions were offered, and the screen has to choose copy itself so that the source keeps
    // its files.
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
}

TEST_F(OperateScreen, UriListsGiveTheFilesRealPaths) {
    // The rows cover both line endings, comment and blank lines, and the hosts that count as
    // local: none, localhost and the name passed in. Other hosts and schemes are dropped. The
    // scheme may be in capitals, %ff becomes one raw byte even though that is not valid UTF-8, and
    // broken escapes such as %zz stay as written. A path with a zero byte is left out whole.
    struct Case {
        const char* list;
        std::vector<std::string> paths;
    } cases[] = {
        {"file:///tmp/a%20b.jpg\r\n", {"/tmp/a b.jpg"}},
        {"file:///tmp/%E5%86%99%E7%9C%9F.png\r\nfile:///tmp/100%25.gif\r\n", {"/tmp/写真.png", "/tmp/100%.gif"}},
        {"# comment\r\nfile://localhost/x/y\r\nfile:/z\nfile://thishost/w\r\n", {"/x/y", "/z", "/w"}},
        {"file://elsewhere/x\r\nhttp://host/y.jpg\r\nsmb:///share\r\n\r\n", {}},
        {"FILE:///raw%ff%zz%4\r\n", {"/raw\xff%zz%4"}},
        {"file:///nul%00byte\r\nfile:///dir/\r\n", {"/dir/"}},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalPathsFromUriList(c.list, "thishost"), c.paths) << c.list;
    // 506 bytes in all, with a directory name of 300, longer than common file systems allow for
    // one name. The function works on text alone, so the file need not exist.
    const std::string deep = "/" + std::string(300, 'd') + "/" + std::string(200, 'f') + ".jpg";
    EXPECT_EQ(LocalPathsFromUriList("file://" + deep + "\r\n", ""), std::vector<std::string>{deep}) << "never cut";
    // A slash at the end is passed over, otherwise a dropped folder would be listed with an empty
    // name.
    EXPECT_EQ(ListedName("/pictures/trip/"), "trip");
    EXPECT_EQ(ListedName("/pictures/a b.jpg"), "a b.jpg");
}

TEST_F(OperateScreen, NothingSelectedDoesNothing) {
    Open({"a.jpg", "b.jpg"});
    form->btnSend_Activate->click();
    form->btnSend_Terminate->click();
    EXPECT_TRUE(sys->calls.empty());
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(Listed().size(), 2u);
}

TEST_F(OperateScreen, ActivateKeepsTheEntryTerminateClosesAndRemovesIt) {
    Open({"a.jpg", "b.jpg", "c.jpg"});
    // Row 1 is the second picture, so the expected window is Glasswing_2 with id 1002. Rows count
    // from 0, pictures from 1.
    Select(1);
    form->btnSend_Activate->click();
    EXPECT_EQ(sys->calls, (std::vector<std::string>{"find Glasswing_2", "activate 1002"}));
    EXPECT_EQ(Listed().size(), 3u);

    sys->calls.clear();
    Select(1);
    form->btnSend_Terminate->click();
    // Terminating takes the same way as activating and then sends key 46, so the window is brought
    // forward before the key reaches it.
    EXPECT_EQ(sys->calls, (std::vector<std::string>{"find Glasswing_2", "activate 1002", "key 1002 46"}));
    EXPECT_EQ(Listed(), (std::vector<std::string>{"a.jpg", "c.jpg"}));
    EXPECT_TRUE(NothingSelected());
    EXPECT_TRUE(dialogs.shown.empty());

    // A picture that does not answer in time is let go of all the same.
    sys->keyResult = TSendResult::NoAnswer;
    // The row is now a.jpg, still live with id 1001. NoAnswer removes the entry without a box,
    // unlike a window that is gone, which is reported.
    Select(0);
    form->btnSend_Terminate->click();
    EXPECT_EQ(Listed(), (std::vector<std::string>{"c.jpg"}));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(OperateScreen, PictureClosedElsewhereIsReportedAndRemoved) {
    // The window can be missing at two moments: FindWindow gives 0, or it gives an id and Activate
    // then answers Gone. Both commands must end the same way in both cases.
    struct Case {
        const char* label;
        std::uint16_t key;
        bool vanishesAfterFind;
    } cases[] = {
        {"activate, no window", 250, false},
        {"terminate, no window", 46, false},
        {"activate, window gone after the lookup", 250, true},
        {"terminate, window gone after the lookup", 46, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Empties only the entries, while the widget still shows a.jpg from the round before. The
        // next drop has to fill the rows anew from SubList, or Listed would find a difference.
        // LaunchCount runs on, so the second round uses Glasswing_3 and Glasswing_4.
        form->SubList.clear();
        Open({"a.jpg", "b b.jpg"});
        // Read before sending, because the entry is removed by then. Window ids are new in each
        // round, so a value left in vanishing cannot hit a later picture.
        const std::string gone = form->SubList[1].second.WindowName;
        if (c.vanishesAfterFind)
            sys->vanishing = sys->windows[gone];
        else
            sys->windows.erase(gone);
        dialogs.shown.clear();
        Select(1);
        form->SendToSelected(c.key);
        EXPECT_EQ(dialogs.shown, (std::vector<std::string>{NotFound("b b.jpg")}));
        EXPECT_EQ(Listed(), (std::vector<std::string>{"a.jpg"}));
        EXPECT_TRUE(NothingSelected());
        // rfind with position 0 tests only the start of the text. An activate call may be there,
        // but no key may follow it.
        for (const auto& call : sys->calls) EXPECT_EQ(call.rfind("key", 0), std::string::npos) << "nothing is sent";
        sys->calls.clear();
    }
}

TEST_F(OperateScreen, CloseAllMakesOneAttemptPerEntry) {
    // With an empty list, closing all must end quietly without looking anything up.
    form->FgSndMsg_AllDelete();
    EXPECT_TRUE(sys->calls.empty());

    Open({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    sys->windows.erase("Glasswing_3");
    form->btnSend_AllDelete->click();
    EXPECT_TRUE(Listed().empty());
    int finds = 0, keys = 0;
    for (const auto& call : sys->calls) {
        // The comparison counts as 0 or 1. All four entries are looked up, but the erased
        // Glasswing_3 gets no key, which leaves three.
        finds += call.rfind("find ", 0) == 0;
        keys += call.rfind("key ", 0) == 0 && call.ends_with(" 46");
    }
    EXPECT_EQ(finds, 4);
    EXPECT_EQ(keys, 3);
    EXPECT_EQ(sys->calls.front(), "find Glasswing_1");
    EXPECT_EQ(dialogs.shown, (std::vector<std::string>{NotFound("c.jpg")}));
    // Names are made from this number, so counting on after the list is empty keeps a new picture
    // from getting the name of an earlier one.
    EXPECT_EQ(form->LaunchCount, 4) << "never reset";
}

TEST_F(OperateScreen, FailureIsReportedUnder9999AndTheListStays) {
    Open({"a.jpg", "b.jpg"});
    // From here each FindWindow throws. The exception must be caught inside the screen, since it
    // may not leave a button's click handler.
    sys->failure = "Cannot connect to the X display";
    Select(0);
    form->btnSend_Activate->click();
    const std::string text = "Cannot connect to the X display";
    // One failure gives two boxes but a single log line, which carries the text of the second box.
    EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"error:Log_ID=[9999]: " + text,
                                                      "error:エラーが発生しました :: MESSAGE_ID=9999 :: " + text}));
    EXPECT_EQ(LogLines(), (std::vector<std::string>{" :: エラーが発生しました :: MESSAGE_ID=9999 :: " + text}));
    EXPECT_EQ(Listed().size(), 2u);

    // Closing all while every attempt fails ends after one pass instead of retrying forever.
    sys->calls.clear();
    form->FgSndMsg_AllDelete();
    // One lookup for each of the two entries. The lookup throws, so nothing is activated and
    // neither entry is removed.
    EXPECT_EQ(sys->calls.size(), 2u);
    EXPECT_EQ(Listed().size(), 2u);
}

TEST_F(OperateScreen, CloseBoxLeavesThePicturesAndTheButtonClosesThemFirst) {
    Open({"a.jpg", "b.jpg"});
    form->show();
    form->close();
    EXPECT_TRUE(sys->calls.empty());
    EXPECT_EQ(Listed().size(), 2u);

    form->show();
    form->btnClose->click();
    // The button ends both pictures one after the other and also closes the screen, whereas the
    // close box above sent nothing and kept both entries.
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(sys->calls, (std::vector<std::string>{"find Glasswing_1", "activate 1001", "key 1001 46",
                                                    "find Glasswing_2", "activate 1002", "key 1002 46"}));
    EXPECT_TRUE(Listed().empty());
}

}  // namespace

namespace {

// A drop's pictures start in drop order, no more than `most` still starting at a time; the
// next waits until one has shown its window or ended.
TEST(LaunchQueue, NoMoreStartAtOnceThanItAllowsAndEachWaitsForOneToBeDone) {
    // Guards started, done and mostAtOnce. Push returns while pictures still wait for a place, so
    // the queue calls back on a thread other than the test's.
    std::mutex m;
    std::vector<std::string> started;
    std::set<pid_t> done;
    int mostAtOnce = 0;
    // Must be called with m held. It does not lock by itself because the start callback already
    // holds m, and a std::mutex cannot be locked twice by one thread.
    const auto notDone = [&] {
        return int(started.size()) - int(done.size());
    };
    {
        TLaunchQueue queue(
            2,
            [&](const TLaunchRequest& r) {
                std::lock_guard lock(m);
                started.push_back(r.Arguments[0]);
                mostAtOnce = std::max(mostAtOnce, notDone());
                // started already includes this picture, so the first one gets 101. The window
                // check below subtracts 100 again to prove that pid and window name belong to the
                // same start.
                return pid_t(100 + started.size());
            },
            [&](pid_t pid, const std::string& windowName) {
                std::lock_guard lock(m);
                EXPECT_EQ(windowName, "Glasswing_" + std::to_string(pid - 100));
                return done.count(pid) > 0;
            });
        for (int i = 1; i <= 5; ++i) queue.Push({"exe", {"p" + std::to_string(i), "Glasswing_" + std::to_string(i)}, "/"});
        const auto startedCount = [&] {
            std::lock_guard lock(m);
            return started.size();
        };
        // Waits up to a second for n starts, then another 100 ms so that a start too many would
        // show up in the count. Waiting only for n would miss it.
        const auto settles = [&](size_t n) {
            for (int i = 0; i < 100 && startedCount() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // and no further
            return startedCount();
        };
        EXPECT_EQ(settles(2), 2u);
        {
            std::lock_guard lock(m);
            done.insert(102);  // the second shows first
        }
        EXPECT_EQ(settles(3), 3u);
        // Declared after the queue, so this lock is released before the queue's destructor runs.
        // Held any longer, it would block the callbacks that start p4 and p5. Those two are marked
        // done in advance, so neither holds up the end.
        std::lock_guard lock(m);
        done.insert({101, 103, 104, 105});
    }  // the rest of the queue still starts as its owner goes
    EXPECT_EQ(started, (std::vector<std::string>{"p1", "p2", "p3", "p4", "p5"}));
    EXPECT_EQ(mostAtOnce, 2);
}

// A start with a pipe is over when the process hangs up its end, at once and without
// asking after its window.
TEST(LaunchQueue, APipeHangingUpFreesThePlace) {
    std::mutex m;
    std::vector<int> writeEnds;
    // Atomic because the window callback raises it without taking m.
    std::atomic<int> asked{0};
    {
        TLaunchQueue queue(
            1,
            [&](const TLaunchRequest&) -> TLaunchQueue::TStarted {
                int ends[2];
                if (::pipe2(ends, O_CLOEXEC) != 0) return {};
                std::lock_guard lock(m);
                writeEnds.push_back(ends[1]);
                // The queue gets the reading end, and the test keeps the writing end in the role
                // of the started process. As long as that end is open, the start counts as
                // running.
                return {pid_t(200 + writeEnds.size()), ends[0]};
            },
            [&](pid_t, const std::string&) {
                ++asked;
                // A window is never reported as shown, so this callback can never free the place.
                return false;
            });
        for (int i = 1; i <= 2; ++i) queue.Push({"exe", {"p", "Glasswing_" + std::to_string(i)}, "/"});
        const auto startedCount = [&] {
            std::lock_guard lock(m);
            return writeEnds.size();
        };
        for (int i = 0; i < 100 && startedCount() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(startedCount(), 1u);
        {
            std::lock_guard lock(m);
            ::close(writeEnds[0]);
        }
        // Well within the 5 s after which any start is given up on.
        for (int i = 0; i < 600 && startedCount() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(startedCount(), 2u);
        // As in the test above, the lock ends before the queue does. The second writing end is
        // closed too, so that this start is also over when the queue goes.
        std::lock_guard lock(m);
        ::close(writeEnds[1]);
    }
    EXPECT_EQ(asked, 0);
}

}  // namespace

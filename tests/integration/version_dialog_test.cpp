// The version dialog filled from the version blocks of small test executables.
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <algorithm>

#include "Fixture.h"
#include "menu/unVersion.h"

namespace {

// Checks the version dialog as it appears to a user, and the text and placing functions on their
// own. The dialog tests build a TfrmVersion on a chosen executable, and the first reduces it to a
// Seen value that is compared together with the recorded error boxes. The text tests call
// ShortVersion, CentredPlace and GetVersionValue without a form. The expected strings mirror the
// blocks of the sample executables, so the two have to change together.
struct Seen {
    std::string caption, appName, version, author, copyright;
    QPoint place;
    bool operator==(const Seen&) const = default;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Seen; without it a failed comparison would print raw bytes. The bars make the leading blanks
// of the labels visible.
void PrintTo(const Seen& s, std::ostream* o) {
    *o << "{" << s.caption << " |" << s.appName << "|" << s.version << "|" << s.author << "|" << s.copyright
       << "| at " << s.place.x() << ", " << s.place.y() << "}";
}
Seen Look(const TfrmVersion& form) {
    // The values follow the declaration order of Seen. The texts are all strings, so a reordered
    // member would still compile and compare the wrong labels.
    return {form.windowTitle().toStdString(), form.lblAppName->text().toStdString(),
            form.lblVersion->text().toStdString(), form.lblAuthor->text().toStdString(),
            form.lblCopyright->text().toStdString(), form.pos()};
}

using VersionDialog = AppDirFixture;

}  // namespace

TEST_F(VersionDialog, ShowsTheExecutablesBlock) {
    // 1920 × 1080 screen, 344 × 199 dialog: 960 − 172 = 788, 540 − 99.5 = 440.5 → 440.
    const QPoint centred(788, 440);
    // All four value labels carry this same text until they are filled, so one that was set before
    // the failure would differ.
    const std::string design = "アプリケーション名：";
    const struct {
        const char* what;
        const char* executable;
        Seen seen;
        // The exact list of boxes; empty means that none may appear.
        std::vector<std::string> shown;
    } cases[] = {
        {"block without LegalCopyright", GW_VERSION_SAMPLE,
         {"バージョン情報", " Glasswing", " 2.0.5", " Test Author", " ", centred}, {}},
        {"no block", GW_VERSION_NONE, {"バージョン情報", " ", " ", " ", " ", centred}, {}},
        // The failure leaves the design texts and the designed place.
        {"block without translation", GW_VERSION_NO_TRANSLATION,
         {"バージョン情報", design, design, design, design, QPoint(302, 427)},
         {"error:情報の取得に失敗しました"}},
    };
    for (const auto& c : cases) {
        // The recorder belongs to the fixture and outlives a case, so the boxes of the previous
        // case have to go first.
        dialogs.shown.clear();
        // The form is not shown here: its texts and place must be set by the time the constructor
        // returns.
        const TfrmVersion form(nullptr, c.executable);
        EXPECT_EQ(Look(form), c.seen) << c.what;
        EXPECT_EQ(dialogs.shown, c.shown) << c.what;
    }
    EXPECT_TRUE(LogLines().empty()) << "the platform's error box logs nothing";
}

TEST_F(VersionDialog, HasTheDesignedLayoutAndOKCloses) {
    TfrmVersion form(nullptr, GW_VERSION_SAMPLE);
    EXPECT_EQ(form.objectName(), "frmVersion");
    EXPECT_EQ(form.size(), QSize(344, 199));
    // Captions keep their designed places, wider only where the text would be cut.
    for (const auto& [label, place] : {std::pair{form.Label1, QRect(16, 21, 137, 17)},
                                       std::pair{form.Label2, QRect(89, 54, 64, 17)},
                                       std::pair{form.Label3, QRect(93, 85, 52, 17)}}) {
        EXPECT_EQ(label->pos(), place.topLeft());
        EXPECT_EQ(label->height(), place.height());
        // The text's width depends on the fonts of the machine: a size hint of 150 for Label1
        // would give 150, a hint of 120 the designed 137.
        EXPECT_EQ(label->width(), std::max(place.width(), label->sizeHint().width()));
    }
    const struct {
        QWidget* control;
        QRect place;
    } controls[] = {
        {form.lblAppName, {152, 18, 173, 25}},
        {form.lblVersion, {152, 50, 173, 25}}, {form.lblAuthor, {152, 82, 173, 25}},
        {form.lblCopyright, {16, 122, 313, 20}}, {form.btnClose, {96, 160, 161, 33}},
    };
    for (const auto& c : controls) EXPECT_EQ(c.control->geometry(), c.place) << c.control->objectName().toStdString();
    EXPECT_EQ(form.Label2->text(), "Version：");
    EXPECT_EQ(form.btnClose->text(), "O K");
    EXPECT_EQ(form.lblAppName->font().pixelSize(), 24);
    EXPECT_TRUE(form.lblAppName->font().bold() && form.lblAppName->font().italic());
    EXPECT_EQ(form.lblAppName->palette().color(QPalette::Window), QColor(128, 128, 0));

    form.show();
    // The click travels through Qt's event handling, so it tests the button's connection and not
    // just the closing itself.
    QTest::mouseClick(form.btnClose, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

// The text is cut before its third dot, whatever stands between the dots: "1..2.3" has that dot
// before the 3 and gives "1..2". With fewer than three dots it comes back whole.
TEST(VersionText, ShortVersionKeepsThreeNumbers) {
    const std::pair<std::string, std::string> cases[] = {
        {"2.0.5.7", "2.0.5"}, {"10.20.30.40", "10.20.30"}, {"1.2.3.4.5", "1.2.3"},
        {"2.0.5", "2.0.5"},   {"2.0", "2.0"},             {"", ""},
        {"1..2.3", "1..2"},   {"...", ".."},
    };
    for (const auto& [full, shown] : cases) EXPECT_EQ(ShortVersion(full), shown) << full;
}

// For positive places truncating and rounding down agree, as in 540 − 112.5 = 427.5 → 427. The
// dialog larger than its screen tells them apart, with 150 − 250.5 = −100.5.
TEST(VersionText, CentringTruncatesTowardZero) {
    const struct {
        int screenW, screenH, w, h, left, top;
    } cases[] = {
        {1920, 1080, 344, 199, 788, 440},
        {1920, 1080, 350, 225, 785, 427},
        {1921, 1081, 344, 200, 788, 440},   // 960.5 − 172 = 788.5, 540.5 − 100 = 440.5
        {300, 100, 501, 301, -100, -100},   // −100.5 truncates to −100, not −101
    };
    for (const auto& c : cases) {
        const TDialogPlace p = CentredPlace(c.screenW, c.screenH, c.w, c.h);
        EXPECT_EQ(p.left, c.left) << c.screenW << "/" << c.w;
        EXPECT_EQ(p.top, c.top) << c.screenH << "/" << c.h;
    }
}

TEST(VersionText, TheProgramCarriesItsOwnBlock) {
    EXPECT_EQ(GetVersionValue(9, GW_PROGRAM), "Glasswing");
    const std::string version = GetVersionValue(3, GW_PROGRAM);
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 3) << version;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(version.rfind(GW_PROJECT_VERSION, 0), 0u) << version;
    for (int key : {1, 5}) EXPECT_FALSE(GetVersionValue(key, GW_PROGRAM).empty()) << VersionKeys[key];
}

TEST(VersionText, KeysOutOfRangeAndTheRunningProgram) {
    EXPECT_EQ(GetVersionValue(9, GW_VERSION_SAMPLE), "Glasswing");
    // Quotes and a backslash must come through from the block unchanged.
    EXPECT_EQ(GetVersionValue(0, GW_VERSION_SAMPLE), "引用 \"a\" \\ b");
    // Keys just outside the table give an empty text rather than a failure, unlike the block
    // without translation below.
    EXPECT_EQ(GetVersionValue(-1, GW_VERSION_SAMPLE), "");
    EXPECT_EQ(GetVersionValue(12, GW_VERSION_SAMPLE), "");
    EXPECT_EQ(GetVersionValue(9), "") << "the test program has no block";
    EXPECT_THROW(GetVersionValue(9, GW_VERSION_NO_TRANSLATION), Exception);
}

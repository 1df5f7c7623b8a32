// The clip-box query and the one scope for "select into a context, then restore".
#include "raster_fixtures.h"

using namespace rastertest;

namespace {

// The box is reported in logical coordinates, so the origin is subtracted from the bitmap's
// rectangle. For 4x3 with origin (2, 1), left is 0 - 2 = -2, top 0 - 1 = -1, right 4 - 2 = 2 and
// bottom 3 - 1 = 2.
TEST(ClipBox, IsTheBitmapMovedByTheOrigin) {
    struct Case {
        LONG w, h;
        POINT origin;
        RECT box;
        int kind;
    };
    for (const Case& c : {Case{4, 3, {0, 0}, {0, 0, 4, 3}, SIMPLEREGION}, Case{4, 3, {2, 1}, {-2, -1, 2, 2}, SIMPLEREGION},
                          Case{4, 3, {-10, -20}, {10, 20, 14, 23}, SIMPLEREGION},
                          Case{1, 1, {0, 0}, {0, 0, 1, 1}, SIMPLEREGION}}) {
        Surface s = Surface::Screen32(c.w, c.h);
        SetViewportOrgEx(*s, c.origin.x, c.origin.y, nullptr);
        RECT box{};
        EXPECT_EQ(GetClipBox(*s, &box), c.kind);
        // RECT has no equality operator, so the edges are compared as vectors, which also print
        // their values on failure.
        EXPECT_EQ((std::vector<LONG>{box.left, box.top, box.right, box.bottom}),
                  (std::vector<LONG>{c.box.left, c.box.top, c.box.right, c.box.bottom}))
            << c.w << "x" << c.h << " origin " << c.origin.x << "," << c.origin.y;
    }
    // A deleted handle must give the same error as a null one.
    HDC gone = CreateCompatibleDC(SCREEN_DC);
    DeleteDC(gone);
    RECT box{};
    EXPECT_EQ(GetClipBox(gone, &box), RGN_ERROR);
    EXPECT_EQ(GetClipBox(nullptr, &box), RGN_ERROR);
}

// Whatever a scope selects and moves, the context it was lent holds its own things again
// at the end, and every bitmap it selected is free to be deleted.
TEST(DCScope, EndPutsBackWhatTheLentContextHeld) {
    // `adoptLast` passes only the last bitmap to Adopt and the earlier ones to Select, so the
    // "adopted" case covers both kinds of ownership in one scope.
    struct Case {
        const char* name;
        int bitmaps;  // selected one after the other
        bool palette, origin, adoptLast;
    };
    for (const Case& c : {Case{"one bitmap", 1, false, false, false}, Case{"two bitmaps", 2, false, false, false},
                          Case{"palette and origin", 1, true, true, false}, Case{"origin alone", 0, false, true, false},
                          Case{"adopted", 2, true, true, true}}) {
        SCOPED_TRACE(c.name);
        Surface s = Surface::Screen32(2, 2);
        // Kept so that the last line of the loop can select it again. That frees `own` from the
        // context before its wrapper deletes it.
        const auto stock = static_cast<HPALETTE>(GetCurrentObject(*s, GdiObject::Kind::Palette));
        UniquePalette own(CreateHalftonePalette(*s));
        // The context gets a palette and an origin of its own first. A scope that merely reset to
        // defaults, instead of restoring what it found, would then fail.
        SelectPalette(*s, own.get(), 0);
        SetViewportOrgEx(*s, 3, 4, nullptr);
        std::vector<HBITMAP> selected;
        // Declared outside the inner block so that it outlives the scope and can be tested for
        // deletion afterwards.
        UniquePalette other(CreateHalftonePalette(*s));
        {
            DCScope scope = DCScope::Lent(*s);
            EXPECT_EQ(scope.Handle(), *s);
            for (int i = 0; i < c.bitmaps; ++i) {
                selected.push_back(CreateCompatibleBitmap(SCREEN_DC, 1, 1));
                const bool adopt = c.adoptLast && i == c.bitmaps - 1;
                EXPECT_TRUE(adopt ? scope.Adopt(selected.back()) : scope.Select(selected.back()));
                EXPECT_EQ(GetCurrentObject(*s, GdiObject::Kind::Bitmap), selected.back());
            }
            if (c.palette) {
                EXPECT_TRUE(scope.Select(other.get()));
            }
            if (c.origin) {
                // Two moves in a row: a scope that remembered only the value before the latest one
                // would restore (-1, -1) instead of (3, 4).
                scope.SetOrigin(-1, -1);
                scope.SetOrigin(7, 8);
            }
        }
        // A lent context still belongs to the caller, so the scope's end must not delete it.
        EXPECT_TRUE(IsDC(*s));
        // With two bitmaps selected, this must be the surface's original one, not the first of the
        // two.
        EXPECT_EQ(GetCurrentObject(*s, GdiObject::Kind::Bitmap), &s.B());
        EXPECT_EQ(GetCurrentObject(*s, GdiObject::Kind::Palette), own.get());
        POINT origin{};
        GetViewportOrgEx(*s, &origin);
        EXPECT_EQ(origin.x, 3);
        EXPECT_EQ(origin.y, 4);
        for (std::size_t i = 0; i < selected.size(); ++i) {
            const bool adopted = c.adoptLast && i + 1 == selected.size();
            // An adopted bitmap is gone already; the others are the caller's to delete.
            EXPECT_EQ(DeleteObject(selected[i]), adopted ? 0 : 1) << i;
        }
        // release() gives up ownership before the delete, so the wrapper does not delete the
        // palette a second time.
        EXPECT_EQ(DeleteObject(other.release()), 1) << "the palette is selected nowhere";
        SelectPalette(*s, stock, 0);
    }
}

TEST(DCScope, OwnContextIsDeletedAndItsBitmapsFreed) {
    HDC made = nullptr;
    // A raw handle, because Adopt passes ownership to the scope. `kept` stays in a wrapper,
    // because Select leaves ownership with the caller.
    HBITMAP adopted = CreateCompatibleBitmap(SCREEN_DC, 2, 2);
    UniqueBitmap kept(CreateCompatibleBitmap(SCREEN_DC, 2, 2));
    {
        DCScope scope(SCREEN_DC);
        ASSERT_TRUE(scope);
        // Copied out so that the handle can still be tested once the scope has ended.
        made = scope.Handle();
        EXPECT_TRUE(scope.Select(kept.get()));
        EXPECT_TRUE(scope.Adopt(adopted));
        RECT box{};
        EXPECT_EQ(GetClipBox(made, &box), SIMPLEREGION);
        // A right edge of 2 comes from the selected 2x2 bitmap; a fresh context holds a 1x1 one.
        EXPECT_EQ(box.right, 2);
    }
    EXPECT_FALSE(IsDC(made));
    EXPECT_EQ(DeleteObject(adopted), 0) << "deleted with the scope";
    EXPECT_EQ(DeleteObject(kept.release()), 1) << "selected out, still the caller's";
}

TEST(DCScope, RefusedSelectionsLeaveTheContextAlone) {
    Surface holder = Surface::Screen32(1, 1);
    Surface s = Surface::Screen32(1, 1);
    {
        DCScope scope = DCScope::Lent(*s);
        // The bitmap stays selected in `holder`'s own context, so a second context cannot take it.
        EXPECT_FALSE(scope.Select(&holder.B())) << "held by another context";
        EXPECT_FALSE(scope.Select(nullptr));
        EXPECT_FALSE(scope.Adopt(nullptr));
        // Checked while the scope is still open, to show that the refusals themselves changed
        // nothing and that the restore at its end is not hiding a change.
        EXPECT_EQ(GetCurrentObject(*s, GdiObject::Kind::Bitmap), &s.B());
    }
    EXPECT_EQ(GetCurrentObject(*s, GdiObject::Kind::Bitmap), &s.B());
    EXPECT_EQ(GetCurrentObject(*holder, GdiObject::Kind::Bitmap), &holder.B());

    HDC gone = CreateCompatibleDC(SCREEN_DC);
    DeleteDC(gone);
    DCScope none(gone);  // nothing to be compatible with: no context
    EXPECT_FALSE(none);
    UniqueBitmap bmp(CreateCompatibleBitmap(SCREEN_DC, 1, 1));
    // Without a context Select just reports failure, and `bmp` remains with its wrapper.
    EXPECT_FALSE(none.Select(bmp.get()));
    // There is no result to check: the call only has to return quietly on an empty scope, as must
    // the destructor after it.
    none.SetOrigin(1, 1);
}

}  // namespace

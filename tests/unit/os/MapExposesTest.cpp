/*
 * Checks which Expose events os::TMapExposes reports as mere repeats of a window's mapping. Small
 * Event descriptions are turned by Wire into raw xcb events and fed in order to Repeats, whose
 * answer is compared with the one written beside each event. The object remembers what it has seen
 * between calls, so each sequence of events starts with a new one.
 */
#include "platform/os/MapExposes.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>
#include <vector>

namespace {

constexpr os::WindowId Ours = 0x400001, Other = 0x500001;

// The sequence is the number of the last request the X server had handled when it sent the event.
// It is what ties an Expose to the Map before it.
struct Event {
    enum Kind { Map, Expose, Focus } kind;
    os::WindowId window;
    std::uint32_t sequence;
    bool dropped;  // what Repeats must answer
};

// Builds the specific xcb event and copies its bytes into the generic one, which is the form an
// event loop receives.
xcb_generic_event_t Wire(const Event& e) {
    xcb_generic_event_t out{};
    switch (e.kind) {
    case Event::Map: {
        xcb_map_notify_event_t map{};
        map.response_type = XCB_MAP_NOTIFY;
        map.event = map.window = xcb_window_t(e.window);
        static_assert(sizeof map <= sizeof out);
        std::memcpy(&out, &map, sizeof map);
        break;
    }
    case Event::Expose: {
        xcb_expose_event_t expose{};
        expose.response_type = XCB_EXPOSE | 0x80;  // as sent by another client: the flag is ignored
        expose.window = xcb_window_t(e.window);
        expose.width = expose.height = 10;
        std::memcpy(&out, &expose, sizeof expose);
        break;
    }
    case Event::Focus: {
        xcb_focus_in_event_t focus{};
        focus.response_type = XCB_FOCUS_IN;
        focus.event = xcb_window_t(e.window);
        std::memcpy(&out, &focus, sizeof focus);
        break;
    }
    }
    // Set after the copy, which would otherwise overwrite it with the zero of the specific event.
    // The wire field keeps just the low 16 bits, while full_sequence holds the whole number.
    out.sequence = std::uint16_t(e.sequence);
    out.full_sequence = e.sequence;
    return out;
}

// In the last case the map at 7 is forgotten once an event with 12 arrives. The map at 20 then
// arms the object again, so the expose at 20 is dropped, but the one at 21 is real.
TEST(MapExposes, OnlyExposesOfOurMapWithItsSequenceAreDropped) {
    struct Case {
        const char* name;
        std::vector<Event> events;
    };
    const std::vector<Case> cases = {
        {"the map's exposes, several rectangles",
         {{Event::Map, Ours, 7, false}, {Event::Expose, Ours, 7, true}, {Event::Expose, Ours, 7, true}}},
        {"an expose after a later request was handled is real",
         {{Event::Map, Ours, 7, false}, {Event::Expose, Ours, 9, false}}},
        {"once a later request was handled, the map's sequence means nothing",
         {{Event::Map, Ours, 7, false}, {Event::Focus, Ours, 8, false}, {Event::Expose, Ours, 7, false}}},
        {"events of the map's own request in between keep it",
         {{Event::Map, Ours, 7, false}, {Event::Focus, Ours, 7, false}, {Event::Expose, Ours, 7, true}}},
        {"without a map nothing is dropped", {{Event::Expose, Ours, 7, false}, {Event::Expose, Ours, 7, false}}},
        {"another window's map and exposes",
         {{Event::Map, Other, 7, false}, {Event::Expose, Other, 7, false}, {Event::Expose, Ours, 7, false}}},
        {"another window's exposes after our map",
         {{Event::Map, Ours, 7, false}, {Event::Expose, Other, 7, false}, {Event::Expose, Ours, 7, true}}},
        {"a second map arms again",
         {{Event::Map, Ours, 7, false}, {Event::Expose, Ours, 12, false}, {Event::Map, Ours, 20, false},
          {Event::Expose, Ours, 20, true}, {Event::Expose, Ours, 21, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        os::TMapExposes exposes;
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            const xcb_generic_event_t wire = Wire(c.events[i]);
            EXPECT_EQ(exposes.Repeats(&wire, Ours), c.events[i].dropped) << "event " << i;
        }
    }
}

// Window 0 stands for no window. The events carry 0 as well and share sequence 3, so comparing ids
// alone would wrongly drop the Expose.
TEST(MapExposes, NoWindowYetDropsNothing) {
    os::TMapExposes exposes;
    for (Event e : {Event{Event::Map, 0, 3, false}, Event{Event::Expose, 0, 3, false}}) {
        const xcb_generic_event_t wire = Wire(e);
        EXPECT_FALSE(exposes.Repeats(&wire, 0));
    }
}

}  // namespace

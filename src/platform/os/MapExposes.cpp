/*
 * Picks out Expose events of a window that carry the same request sequence number as its latest
 * MapNotify, remembering that number between calls.
 */
#include "platform/os/MapExposes.h"

#include <xcb/xcb.h>

namespace os {

bool TMapExposes::Repeats(const void* event, WindowId window) {
    const auto* e = static_cast<const xcb_generic_event_t*>(event);
    const int type = e->response_type & 0x7F;
    if (type == XCB_MAP_NOTIFY) {
        const auto* map = static_cast<const xcb_map_notify_event_t*>(event);
        if (window && map->window == window) {
            armed_ = true;
            sequence_ = e->full_sequence;
            return false;
        }
    }
    if (!armed_) return false;
    // An event with another number, whatever its window, ends the run.
    if (e->full_sequence != sequence_) {
        armed_ = false;
        return false;
    }
    return type == XCB_EXPOSE && window && static_cast<const xcb_expose_event_t*>(event)->window == window;
}

}  // namespace os

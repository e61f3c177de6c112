// The Multiplayer screen: connecting to a race server and leaving it,
// asking for a restart, the server field with the remembered servers on the
// page keys, and the table of riders while racing; and what the other
// screens owe an online race (leaving it before a local one starts, holding
// setup changes back while the setup is being edited).
#include "core/settings.h"
#include "net/session.h"
#include "ui/font.h"
#include "ui/menu_screens.h"
#include "ui/text.h"
#include "ui/widgets.h"

#include <cstdio>
#include <cstring>

namespace {

enum { MULTIPLAYER_CONNECT, MULTIPLAYER_RESTART };
enum { SERVER_FIELD = 3 };

const float PITCH = 1.5f;
// Follows the connection from frame to frame; the item points at it.
char connect_label[16] = "Connect";
// The remembered server the field shows, -1 for none.
int history_index = -1;

void update_connect_label() {
  snprintf(connect_label, sizeof connect_label, "%s", net_connected() ? "Disconnect" : "Connect");
}

void show_history_entry(int index) {
  SettingText* field = &settings.server_name;
  history_index = index;
  snprintf(field->text, sizeof field->text, "%.*s", field->max_length, settings.server_history[index].text);
  field->cursor = (int)strlen(field->text);
}

MenuItem item(ItemKind kind, const char* label, void* record, int action, int arg, float y, float split = 0.5f) {
  return MenuItem{kind, label, record, action, arg, 1, y, 20, split, 0.5f, false, nullptr};
}

}  // namespace

int build_multiplayer(MenuItem* items) {
  update_connect_label();
  float y = 4;
  int n = 0;
  items[n++] = item(ITEM_BUTTON, "Back to Main Menu", nullptr, ACT_OPEN, MENU_MAIN, y);
  items[n++] = item(ITEM_BUTTON, connect_label, nullptr, ACT_MULTIPLAYER, MULTIPLAYER_CONNECT, y += PITCH);
  items[n++] = item(ITEM_BUTTON, "Request Restart", nullptr, ACT_MULTIPLAYER, MULTIPLAYER_RESTART, y += PITCH);
  items[n++] = item(ITEM_TEXT, nullptr, &settings.server_name, ACT_NONE, 0, y += PITCH, 0.3f);
  return n;
}

MenuAction multiplayer_action(int arg) {
  if (arg == MULTIPLAYER_RESTART) {
    net_request_restart();
  } else if (net_connected()) {
    net_disconnect();
  } else {
    net_remember_server(settings.server_name.text);
    history_index = -1;
    net_connect(settings.server_name.text);
  }
  return MENU_ACTION_NONE;
}

bool multiplayer_key(int code) {
  int step = (menu_keys.page_up && code == menu_keys.page_up)       ? 1
             : (menu_keys.page_down && code == menu_keys.page_down) ? -1
                                                                    : 0;
  if (!step || menu.focus != SERVER_FIELD) return false;
  const char* field = settings.server_name.text;
  // Typing since the last step starts the walk again from the newest.
  if (history_index >= 0 && strcmp(field, settings.server_history[history_index].text)) history_index = -1;
  int next = history_index + step;
  if (step > 0) {
    if (next == 0 && !strcmp(settings.server_history[0].text, field)) next = 1;
    if (next < SERVER_HISTORY_COUNT && settings.server_history[next].text[0]) show_history_entry(next);
  } else if (next >= 0) {
    show_history_entry(next);
  }
  return true;
}

void draw_multiplayer_extras() {
  update_connect_label();
  if (!net_connected() || net.state != NET_RACING) return;
  const float scale = 0.6f, pitch = 0.75f;
  const float columns[5] = {1, 4, 8, 11, 20};
  const char* const headings[5] = {"Slot", "Ping", "No.", "Bike", "Name"};
  float y = 11;
  for (int c = 0; c < 5; c++) draw_text_at(&font_main, headings[c], columns[c], y, scale, COLOUR_TITLE_TEXT);
  int row = 0;
  for (int s = 0; s < NET_NO_SLOT && y + 2 * pitch < 32; s++) {
    const NetSlot* slot = &net.slots[s];
    if (slot->kind != NET_KIND_SELF && slot->kind != NET_KIND_REMOTE) continue;
    y += pitch;
    if (row++ % 2) draw_rectangle(columns[0] - 0.25f, y, 40, y + pitch, COLOUR_FLAGGED_BOX);
    char text[5][80];
    snprintf(text[0], sizeof text[0], "%d", s);
    snprintf(text[1], sizeof text[1], "%d", slot->ping * 1000 / 128);
    snprintf(text[2], sizeof text[2], "%s", slot->info.number);
    snprintf(text[3], sizeof text[3], "%s", slot->info.bike);
    snprintf(text[4], sizeof text[4], "%s", slot->info.name);
    for (int c = 0; c < 5; c++) draw_text_at(&font_main, text[c], columns[c], y, scale, COLOUR_ITEM_TEXT);
  }
}

void leave_online_race() { net_leave(); }

bool menu_editing_setup() { return menu_is_open() && (menu.screen == MENU_BIKE_SETUP || menu.screen == MENU_LIST); }

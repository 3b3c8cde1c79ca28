// Dialog templates as GTK 3 windows. Controls are laid out with boxes and frames
// in the desktop's style; the template's placements only decide which controls
// share a frame (those inside a group box) and which share a row (overlapping
// vertically), and the window's width (dialog units from the font's metrics).
#include "platform/dialogs.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "platform/texts.h"

namespace platform {
namespace {

// Spacing of the desktop's dialogs, in pixels.
constexpr int kWindowBorder = 12;    // around the content of a window
constexpr int kSectionSpacing = 12;  // between frames and the button row
constexpr int kRowSpacing = 6;       // between rows and between controls of a row
constexpr int kFramePadding = 6;     // between a frame and its controls
// Window icon sizes of the desktop (the system's large and small icon metrics).
constexpr int kBigIconSize = 32;
constexpr int kSmallIconSize = 16;

// GTK is initialised once per process; false for good when there is no display.
bool EnsureGtk() {
  static const bool ok = gtk_init_check(nullptr, nullptr);
  return ok;
}

// "&Name" becomes GTK's "_Name"; "&&" is a literal "&" and "_" must be doubled.
std::string MnemonicLabel(WStringView text) {
  std::string utf8 = WideToUtf8(text);
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    char c = utf8[i];
    if (c == '&') {
      if (i + 1 < utf8.size() && utf8[i + 1] == '&') {
        out += '&';
        ++i;
      } else {
        out += '_';
      }
    } else if (c == '_') {
      out += "__";
    } else {
      out += c;
    }
  }
  return out;
}

// A GTK mnemonic label back to plain text.
std::string PlainLabel(const char* label) {
  std::string out;
  if (label == nullptr) return out;
  for (const char* p = label; *p != '\0'; ++p) {
    if (*p == '_') {
      if (p[1] == '_') {
        out += '_';
        ++p;
      }
      continue;
    }
    out += *p;
  }
  return out;
}

// A picture decoded by GDK's loaders; null when the bytes do not decode.
GdkPixbuf* DecodePicture(std::span<const std::uint8_t> bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr);
  bool closed = gdk_pixbuf_loader_close(loader, nullptr);  // also after a failed write
  GdkPixbuf* picture = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (picture != nullptr) g_object_ref(picture);
  g_object_unref(loader);
  return picture;
}

std::uint32_t ReadLittleEndian(std::span<const std::uint8_t> bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[at + i];
  return value;
}

// The image of an icon file drawn at `size` pixels: the entry of that size, else
// the largest one, scaled. GDK's icon loader takes no PNG-compressed entries, so
// each entry is decoded on its own; an entry in the old bitmap form comes from
// the whole file through that loader. Null when nothing decodes.
GdkPixbuf* IconOfSize(std::span<const std::uint8_t> file, int size) {
  constexpr std::size_t kHeaderSize = 6;  // reserved, type 1, entry count
  constexpr std::size_t kEntrySize = 16;  // width, height, colours, reserved, planes, bits, size, offset
  constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G'};
  GdkPixbuf* best = nullptr;
  if (file.size() >= kHeaderSize && ReadLittleEndian(file, 0, 2) == 0 && ReadLittleEndian(file, 2, 2) == 1) {
    const std::size_t count = ReadLittleEndian(file, 4, 2);
    for (std::size_t i = 0; i < count && kHeaderSize + (i + 1) * kEntrySize <= file.size(); ++i) {
      const std::size_t entry = kHeaderSize + i * kEntrySize;
      const std::size_t length = ReadLittleEndian(file, entry + 8, 4);
      const std::size_t offset = ReadLittleEndian(file, entry + 12, 4);
      if (offset > file.size() || length > file.size() - offset || length < sizeof kPngSignature) continue;
      std::span<const std::uint8_t> data = file.subspan(offset, length);
      if (!std::equal(std::begin(kPngSignature), std::end(kPngSignature), data.begin())) continue;
      GdkPixbuf* picture = DecodePicture(data);
      if (picture == nullptr) continue;
      const int width = gdk_pixbuf_get_width(picture);
      const bool better = best == nullptr || (width == size) ||
                          (gdk_pixbuf_get_width(best) != size && width > gdk_pixbuf_get_width(best));
      if (better) {
        if (best != nullptr) g_object_unref(best);
        best = picture;
      } else {
        g_object_unref(picture);
      }
    }
  }
  if (best == nullptr) best = DecodePicture(file);
  if (best == nullptr || (gdk_pixbuf_get_width(best) == size && gdk_pixbuf_get_height(best) == size)) return best;
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(best, size, size, GDK_INTERP_BILINEAR);
  g_object_unref(best);
  return scaled;
}

bool Contains(const DialogControl& outer, const DialogControl& inner) {
  int cx = inner.x + inner.width / 2;
  int cy = inner.y + inner.height / 2;
  return cx >= outer.x && cx < outer.x + outer.width && cy >= outer.y && cy < outer.y + outer.height;
}

bool IsButton(const DialogControl& control) {
  return control.kind == ControlKind::kPushButton || control.kind == ControlKind::kDefaultPushButton;
}

GdkRectangle WorkAreaNear(GdkDisplay* display, int x, int y) {
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 0, 0};
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// Top-left corner that centres a window of `size` on `over`, pushed inside the
// work area of the monitor under that centre.
GdkPoint CentredInside(GdkDisplay* display, const GdkRectangle& over, const GtkRequisition& size) {
  int cx = over.x + over.width / 2;
  int cy = over.y + over.height / 2;
  GdkRectangle area = WorkAreaNear(display, cx, cy);
  int x = cx - size.width / 2;
  int y = cy - size.height / 2;
  if (area.width > 0 && area.height > 0) {
    x = std::clamp(x, area.x, std::max(area.x, area.x + area.width - size.width));
    y = std::clamp(y, area.y, std::max(area.y, area.y + area.height - size.height));
  }
  return GdkPoint{x, y};
}

class GtkDialogWindow final : public DialogWindow {
 public:
  GtkDialogWindow(const DialogTemplate& dialog, DialogEvents* events, GtkWindow* owner)
      : events_(events), modeless_(events == nullptr) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_ref_sink(window_);
    gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_resizable(window_, FALSE);
    if (owner != nullptr) gtk_window_set_transient_for(window_, owner);
    AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(window_));
    if (dialog.caption.empty()) {
      // A borderless pop-up: no title bar, not in the task list.
      gtk_window_set_decorated(window_, FALSE);
      gtk_window_set_skip_taskbar_hint(window_, TRUE);
      gtk_window_set_skip_pager_hint(window_, TRUE);
      atk_object_set_role(accessible, ATK_ROLE_WINDOW);
    } else {
      gtk_window_set_title(window_, WideToUtf8(Localized(dialog.caption)).c_str());
      atk_object_set_role(accessible, ATK_ROLE_DIALOG);
    }
    Build(dialog);
    g_signal_connect(window_, "delete-event", G_CALLBACK(OnDeleteEvent), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKeyPress), this);
  }

  ~GtkDialogWindow() override {
    destroyed_ = true;
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    gtk_widget_destroy(GTK_WIDGET(window_));
    for (PaneRoot& root : paneRoots_) {
      // A hidden pane is outside the window: destroyed on its own.
      if (gtk_widget_get_parent(root.widget) == nullptr) gtk_widget_destroy(root.widget);
      g_object_unref(root.widget);
    }
    g_object_unref(window_);
  }

  GtkWindow* gtk_window() const { return window_; }

  // Runs until EndDialog; the owner is a foreign X11 window or 0.
  int RunModal(std::int64_t owner) {
    gtk_window_set_modal(window_, TRUE);
    gtk_widget_realize(GTK_WIDGET(window_));
    GdkWindow* foreign = ForeignOwner(owner);
    if (foreign != nullptr) gdk_window_set_transient_for(gtk_widget_get_window(GTK_WIDGET(window_)), foreign);
    // GTK gives the initial focus whenever the handler has set none itself.
    (void)events_->OnInitDialog(*this);
    if (ended_) {
      if (foreign != nullptr) g_object_unref(foreign);
      return result_;
    }
    PlaceOver(foreign);
    if (foreign != nullptr) g_object_unref(foreign);
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
    loop_ = g_main_loop_new(nullptr, FALSE);
    if (!ended_) g_main_loop_run(loop_);
    gtk_widget_hide(GTK_WIDGET(window_));
    return result_;
  }

  bool IsChecked(int id) const override {
    GtkWidget* widget = Find(id);
    return widget != nullptr && GTK_IS_TOGGLE_BUTTON(widget) &&
           gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget));
  }

  void SetChecked(int id, bool checked) override {
    GtkWidget* widget = Find(id);
    if (widget == nullptr || !GTK_IS_TOGGLE_BUTTON(widget)) return;
    Quiet quiet(*this);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), checked);
  }

  void EnableControl(int id, bool enabled) override {
    if (GtkWidget* widget = Find(id)) gtk_widget_set_sensitive(widget, enabled);
  }

  void FocusControl(int id) override {
    if (GtkWidget* widget = Find(id)) gtk_widget_grab_focus(widget);
  }

  WString ControlText(int id) const override {
    GtkWidget* widget = Find(id);
    if (widget == nullptr) return {};
    if (GTK_IS_ENTRY(widget)) return Utf8ToWide(gtk_entry_get_text(GTK_ENTRY(widget)));
    if (GTK_IS_LABEL(widget)) return Utf8ToWide(gtk_label_get_text(GTK_LABEL(widget)));
    if (GTK_IS_BUTTON(widget)) return Utf8ToWide(PlainLabel(gtk_button_get_label(GTK_BUTTON(widget))));
    if (GTK_IS_FRAME(widget)) {
      const char* label = gtk_frame_get_label(GTK_FRAME(widget));
      return Utf8ToWide(label != nullptr ? label : "");
    }
    return {};
  }

  void SetControlText(int id, WStringView text) override {
    GtkWidget* widget = Find(id);
    if (widget == nullptr) return;
    Quiet quiet(*this);
    if (GTK_IS_ENTRY(widget)) {
      gtk_entry_set_text(GTK_ENTRY(widget), WideToUtf8(text).c_str());
    } else if (GTK_IS_LABEL(widget)) {
      gtk_label_set_text(GTK_LABEL(widget), WideToUtf8(text).c_str());
    } else if (GTK_IS_BUTTON(widget)) {
      gtk_button_set_label(GTK_BUTTON(widget), MnemonicLabel(text).c_str());
    } else if (GTK_IS_FRAME(widget)) {
      gtk_frame_set_label(GTK_FRAME(widget), WideToUtf8(text).c_str());
    }
  }

  void SetTrackbarRange(int id, int min, int max) override {
    GtkRange* range = FindRange(id);
    if (range == nullptr || max < min) return;
    Quiet quiet(*this);
    gtk_range_set_range(range, min, max);
    RefreshMarks(id);
  }

  void SetTrackbarPageSize(int id, int page) override {
    GtkRange* range = FindRange(id);
    if (range == nullptr || page < 1) return;
    gtk_range_set_increments(range, 1, page);
  }

  void SetTrackbarTickFrequency(int id, int frequency) override {
    if (FindRange(id) == nullptr || frequency < 1) return;
    tickFrequency_[id] = frequency;
    RefreshMarks(id);
  }

  void SetTrackbarPos(int id, int position) override {
    GtkRange* range = FindRange(id);
    if (range == nullptr) return;
    Quiet quiet(*this);
    gtk_range_set_value(range, position);
  }

  int TrackbarPos(int id) const override {
    GtkRange* range = FindRange(id);
    return range == nullptr ? 0 : static_cast<int>(std::lround(gtk_range_get_value(range)));
  }

  void SetListItems(int id, std::span<const WString> items) override {
    GtkTreeView* view = FindList(id);
    if (view == nullptr) return;
    Quiet quiet(*this);
    GtkListStore* store = GTK_LIST_STORE(gtk_tree_view_get_model(view));
    gtk_list_store_clear(store);
    for (const WString& item : items) {
      gtk_list_store_insert_with_values(store, nullptr, -1, 0, WideToUtf8(item).c_str(), -1);
    }
  }

  std::vector<WString> ListItems(int id) const override {
    std::vector<WString> items;
    GtkTreeView* view = FindList(id);
    if (view == nullptr) return items;
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    GtkTreeIter iter;
    for (gboolean more = gtk_tree_model_get_iter_first(model, &iter); more;
         more = gtk_tree_model_iter_next(model, &iter)) {
      gchar* text = nullptr;
      gtk_tree_model_get(model, &iter, 0, &text, -1);
      items.push_back(Utf8ToWide(text != nullptr ? text : ""));
      g_free(text);
    }
    return items;
  }

  std::vector<int> SelectedListItems(int id) const override {
    std::vector<int> selected;
    GtkTreeView* view = FindList(id);
    if (view == nullptr) return selected;
    GList* rows = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(view), nullptr);
    for (GList* row = rows; row != nullptr; row = row->next) {
      const gint* indices = gtk_tree_path_get_indices(static_cast<GtkTreePath*>(row->data));
      if (indices != nullptr) selected.push_back(indices[0]);
    }
    g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    std::sort(selected.begin(), selected.end());
    return selected;
  }

  void SetListItemSelected(int id, int index, bool selected) override {
    GtkTreeView* view = FindList(id);
    if (view == nullptr || index < 0) return;
    GtkTreeIter iter;
    if (!gtk_tree_model_iter_nth_child(gtk_tree_view_get_model(view), &iter, nullptr, index)) return;
    Quiet quiet(*this);
    GtkTreeSelection* selection = gtk_tree_view_get_selection(view);
    if (selected) {
      gtk_tree_selection_select_iter(selection, &iter);
    } else {
      gtk_tree_selection_unselect_iter(selection, &iter);
    }
  }

  void ShowPane(int pane) override {
    // A hidden pane leaves the window altogether, so neither the layout nor a
    // screen reader meets its controls; its frame is kept for when it comes back.
    for (PaneRoot& root : paneRoots_) {
      const bool placed = gtk_widget_get_parent(root.widget) != nullptr;
      if (root.pane == pane && !placed) {
        gtk_box_pack_start(GTK_BOX(root.parent), root.widget, root.expand, root.expand, 0);
        gtk_box_reorder_child(GTK_BOX(root.parent), root.widget, root.position);
        gtk_widget_show(root.widget);
      } else if (root.pane != pane && placed) {
        gtk_container_remove(GTK_CONTAINER(root.parent), root.widget);
      }
    }
  }

  void EndDialog(int result) override {
    if (modeless_) return;
    result_ = result;
    ended_ = true;
    if (loop_ != nullptr) g_main_loop_quit(loop_);
  }

  void Enable(bool enabled) override { gtk_widget_set_sensitive(GTK_WIDGET(window_), enabled); }

  bool IsEnabled() const override { return gtk_widget_get_sensitive(GTK_WIDGET(window_)); }

  void Activate() override {
    // Without a window manager GDK raises the window and sets the input focus itself.
    gtk_window_present(window_);
    GtkWidget* focus = gtk_window_get_focus(window_);
    if (focus != nullptr) {
      gtk_widget_grab_focus(focus);
    } else {
      gtk_widget_child_focus(GTK_WIDGET(window_), GTK_DIR_TAB_FORWARD);
    }
  }

  void SetIcons(std::span<const std::uint8_t> iconFile) override {
    GList* icons = nullptr;
    for (int size : {kBigIconSize, kSmallIconSize}) {
      if (GdkPixbuf* icon = IconOfSize(iconFile, size)) icons = g_list_append(icons, icon);
    }
    if (icons != nullptr) gtk_window_set_icon_list(window_, icons);
    g_list_free_full(icons, g_object_unref);
  }

  void Show() override {
    GtkWindow* owner = gtk_window_get_transient_for(window_);
    GdkWindow* ownerWindow = owner != nullptr ? gtk_widget_get_window(GTK_WIDGET(owner)) : nullptr;
    PlaceOver(ownerWindow);
    gtk_widget_show_all(GTK_WIDGET(window_));
    // Active, so that Escape reaches it while its owner is disabled.
    gtk_window_present(window_);
  }

  bool CancelRequested() const override { return cancelRequested_; }

  void ShowInformation(WStringView text, WStringView caption) override {
    GtkWidget* box = gtk_message_dialog_new(window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", WideToUtf8(text).c_str());
    gtk_window_set_title(GTK_WINDOW(box), WideToUtf8(caption).c_str());
    // Named after its caption, as its title bar reads, rather than after its icon.
    atk_object_set_name(gtk_widget_get_accessible(box), WideToUtf8(caption).c_str());
    gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_widget_show_all(box);
    gtk_window_present(GTK_WINDOW(box));
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    // The owner takes the focus back, as it does when a system message box closes.
    gtk_window_present(window_);
  }

 private:
  // Programmatic changes send no notifications while one of these lives.
  struct Quiet {
    explicit Quiet(GtkDialogWindow& window) : window_(window) { ++window_.quiet_; }
    ~Quiet() { --window_.quiet_; }
    GtkDialogWindow& window_;
  };

  struct Connection {
    GtkDialogWindow* window;
    int id;
  };

  GtkWidget* Find(int id) const {
    if (id == kNoControlId) return nullptr;
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
  }

  GtkTreeView* FindList(int id) const {
    GtkWidget* widget = Find(id);
    return widget != nullptr && GTK_IS_TREE_VIEW(widget) ? GTK_TREE_VIEW(widget) : nullptr;
  }

  GtkRange* FindRange(int id) const {
    GtkWidget* widget = Find(id);
    return widget != nullptr && GTK_IS_SCALE(widget) ? GTK_RANGE(widget) : nullptr;
  }

  bool Notifying() const { return quiet_ == 0 && !destroyed_ && events_ != nullptr && IsEnabled(); }

  void RefreshMarks(int id) {
    auto it = tickFrequency_.find(id);
    GtkRange* range = FindRange(id);
    if (it == tickFrequency_.end() || range == nullptr) return;
    GtkScale* scale = GTK_SCALE(range);
    gtk_scale_clear_marks(scale);
    GtkAdjustment* adjustment = gtk_range_get_adjustment(range);
    int min = static_cast<int>(gtk_adjustment_get_lower(adjustment));
    int max = static_cast<int>(gtk_adjustment_get_upper(adjustment));
    for (int value = min; value <= max; value += it->second) gtk_scale_add_mark(scale, value, GTK_POS_BOTTOM, nullptr);
  }

  // Pixels of one horizontal or vertical dialog unit, from the window's font.
  void MeasureDialogUnits() {
    PangoContext* context = gtk_widget_get_pango_context(GTK_WIDGET(window_));
    PangoFontMetrics* metrics = pango_context_get_metrics(context, nullptr, nullptr);
    double charWidth = pango_font_metrics_get_approximate_char_width(metrics) / double(PANGO_SCALE);
    double charHeight = (pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics)) /
                        double(PANGO_SCALE);
    pango_font_metrics_unref(metrics);
    unitX_ = charWidth > 0 ? charWidth / 4 : 1.5;
    unitY_ = charHeight > 0 ? charHeight / 8 : 1.6;
  }

  GtkWidget* MakeControl(const DialogControl& control) {
    const std::string mnemonic = MnemonicLabel(Localized(control.text));
    GtkWidget* widget = nullptr;
    switch (control.kind) {
      case ControlKind::kPushButton:
      case ControlKind::kDefaultPushButton:
        widget = gtk_button_new_with_mnemonic(mnemonic.c_str());
        g_signal_connect(widget, "clicked", G_CALLBACK(OnClicked), Connect(control.id));
        if (control.kind == ControlKind::kDefaultPushButton) {
          gtk_widget_set_can_default(widget, TRUE);
          defaultButton_ = widget;
        }
        break;
      case ControlKind::kAutoRadioButton:
        widget = gtk_radio_button_new_with_mnemonic_from_widget(
            control.startsGroup ? nullptr : GTK_RADIO_BUTTON(lastRadio_), mnemonic.c_str());
        lastRadio_ = widget;
        g_signal_connect(widget, "toggled", G_CALLBACK(OnRadioToggled), Connect(control.id));
        break;
      case ControlKind::kAutoCheckBox:
        widget = gtk_check_button_new_with_mnemonic(mnemonic.c_str());
        g_signal_connect(widget, "toggled", G_CALLBACK(OnClicked), Connect(control.id));
        break;
      case ControlKind::kEdit:
      case ControlKind::kPasswordEdit:
        widget = gtk_entry_new();
        gtk_entry_set_activates_default(GTK_ENTRY(widget), TRUE);
        gtk_entry_set_width_chars(GTK_ENTRY(widget), std::max(4, control.width / 4));
        gtk_widget_set_hexpand(widget, TRUE);
        if (control.kind == ControlKind::kPasswordEdit) {
          gtk_entry_set_visibility(GTK_ENTRY(widget), FALSE);
          gtk_entry_set_input_purpose(GTK_ENTRY(widget), GTK_INPUT_PURPOSE_PASSWORD);
        }
        break;
      case ControlKind::kListBox: {
        // One text column without a header, any number of lines selected; the
        // scrolled frame is what the layout places, the view what the calls reach.
        GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
        GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
        g_object_unref(store);
        gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), FALSE);
        gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(view), -1, "", gtk_cell_renderer_text_new(),
                                                    "text", 0, nullptr);
        gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), GTK_SELECTION_MULTIPLE);
        widget = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(widget), GTK_SHADOW_IN);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(widget), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        gtk_widget_set_size_request(widget, -1, Pixels(control.height, unitY_));
        gtk_widget_set_hexpand(widget, TRUE);
        gtk_container_add(GTK_CONTAINER(widget), view);
        if (control.disabled) gtk_widget_set_sensitive(view, FALSE);
        if (control.id != kNoControlId) controls_[control.id] = view;
        return widget;
      }
      case ControlKind::kTrackbar:
        widget = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1);
        gtk_scale_set_draw_value(GTK_SCALE(widget), FALSE);
        gtk_scale_set_digits(GTK_SCALE(widget), 0);
        gtk_range_set_round_digits(GTK_RANGE(widget), 0);
        gtk_widget_set_hexpand(widget, TRUE);
        g_signal_connect(widget, "value-changed", G_CALLBACK(OnScaleMoved), Connect(control.id));
        g_signal_connect(widget, "key-press-event", G_CALLBACK(OnScaleKey), nullptr);
        break;
      case ControlKind::kGroupBox:
        widget = gtk_frame_new(WideToUtf8(Localized(control.text)).c_str());
        break;
      case ControlKind::kStatic:
        widget = gtk_label_new_with_mnemonic(mnemonic.c_str());
        gtk_label_set_xalign(GTK_LABEL(widget), 0);
        break;
    }
    if (control.startsGroup && control.kind != ControlKind::kAutoRadioButton) lastRadio_ = nullptr;
    if (control.disabled) gtk_widget_set_sensitive(widget, FALSE);
    if (control.id != kNoControlId) controls_[control.id] = widget;
    return widget;
  }

  Connection* Connect(int id) {
    connections_.push_back(std::make_unique<Connection>(Connection{this, id}));
    return connections_.back().get();
  }

  // Rows of controls in top-to-bottom order; controls of a row overlap vertically.
  static std::vector<std::vector<const DialogControl*>> Rows(std::vector<const DialogControl*> items) {
    std::stable_sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->y < b->y; });
    std::vector<std::vector<const DialogControl*>> rows;
    int rowBottom = 0;
    for (const DialogControl* item : items) {
      if (!rows.empty() && item->y < rowBottom) {
        rows.back().push_back(item);
        rowBottom = std::max(rowBottom, item->y + item->height);
      } else {
        rows.push_back({item});
        rowBottom = item->y + item->height;
      }
    }
    for (auto& row : rows) std::stable_sort(row.begin(), row.end(), [](auto* a, auto* b) { return a->x < b->x; });
    return rows;
  }

  GtkWidget* LayOut(const std::vector<const DialogControl*>& items, std::map<const DialogControl*, GtkWidget*>& made,
                    int spacing) {
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing);
    // Labels that begin rows of edit boxes share one width, so the boxes line up.
    GtkSizeGroup* labels = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
    for (const auto& row : Rows(items)) {
      if (row.size() == 2 && row[0]->kind == ControlKind::kStatic &&
          (row[1]->kind == ControlKind::kEdit || row[1]->kind == ControlKind::kPasswordEdit)) {
        gtk_size_group_add_widget(labels, made[row[0]]);
      }
      if (row.size() == 1) {
        gtk_box_pack_start(GTK_BOX(column), made[row[0]], FALSE, FALSE, 0);
        continue;
      }
      GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kRowSpacing);
      for (const DialogControl* item : row) {
        // Of the panes that share a row one is shown, and it takes the whole row.
        bool grows = item->kind == ControlKind::kEdit || item->kind == ControlKind::kPasswordEdit ||
                     item->kind == ControlKind::kTrackbar || item->kind == ControlKind::kListBox ||
                     item->kind == ControlKind::kGroupBox;
        gtk_box_pack_start(GTK_BOX(line), made[item], grows, grows, 0);
      }
      gtk_box_pack_start(GTK_BOX(column), line, FALSE, FALSE, 0);
    }
    g_object_unref(labels);  // the widgets in it keep it
    return column;
  }

  static bool TakesInput(const DialogControl& control) {
    return control.kind == ControlKind::kEdit || control.kind == ControlKind::kPasswordEdit ||
           control.kind == ControlKind::kTrackbar || control.kind == ControlKind::kListBox;
  }

  // An edit box, trackbar or list without text of its own is named after the
  // control that labels it on screen: the one to its left on its row, else the
  // one just above; a list with neither is named after its frame (`frame`).
  void LabelUnnamed(const std::vector<const DialogControl*>& items, std::map<const DialogControl*, GtkWidget*>& made,
                    const DialogControl* frame = nullptr) {
    constexpr int kLabelGap = 6;  // dialog units between a label and the control it names
    for (const DialogControl* item : items) {
      if (!TakesInput(*item)) continue;
      const DialogControl* best = nullptr;
      for (const DialogControl* other : items) {
        if (other == item || TakesInput(*other) || IsButton(*other)) continue;
        bool sameRow = other->y < item->y + item->height && item->y < other->y + other->height && other->x < item->x;
        bool above = other->y + other->height <= item->y && item->y - (other->y + other->height) <= kLabelGap &&
                     other->x < item->x + item->width && item->x < other->x + other->width;
        if (sameRow || (above && best == nullptr)) best = other;
      }
      // The list's view, not its scrolled frame, is what a reader meets.
      GtkWidget* input = item->id != kNoControlId && controls_.count(item->id) != 0 ? controls_[item->id] : made[item];
      if (best == nullptr) {
        if (frame != nullptr && item->kind == ControlKind::kListBox) {
          atk_object_set_name(gtk_widget_get_accessible(input), WideToUtf8(Localized(frame->text)).c_str());
        }
        continue;
      }
      AtkObject* target = gtk_widget_get_accessible(input);
      AtkObject* label = gtk_widget_get_accessible(made[best]);
      atk_object_add_relationship(target, ATK_RELATION_LABELLED_BY, label);
      atk_object_add_relationship(label, ATK_RELATION_LABEL_FOR, target);
    }
  }

  void Build(const DialogTemplate& dialog) {
    MeasureDialogUnits();
    std::map<const DialogControl*, GtkWidget*> made;
    for (const DialogControl& control : dialog.controls) made[&control] = MakeControl(control);

    std::vector<const DialogControl*> top, buttons;
    std::map<const DialogControl*, std::vector<const DialogControl*>> framed;
    for (const DialogControl& control : dialog.controls) {
      const DialogControl* frame = nullptr;
      if (control.kind != ControlKind::kGroupBox) {
        for (const DialogControl& group : dialog.controls) {
          if (group.kind == ControlKind::kGroupBox && group.pane == control.pane && Contains(group, control)) {
            frame = &group;
          }
        }
      }
      // Push buttons outside every frame make the dialog's button row.
      if (IsButton(control) && frame == nullptr) {
        buttons.push_back(&control);
        continue;
      }
      if (frame != nullptr) {
        framed[frame].push_back(&control);
      } else {
        top.push_back(&control);
        // What the layout places itself shows and hides a pane; its frame's members go with it.
        if (control.pane != 0) paneRoots_.push_back({control.pane, made[&control]});
      }
    }
    for (auto& [frame, members] : framed) {
      GtkWidget* inner = LayOut(members, made, kRowSpacing);
      gtk_container_set_border_width(GTK_CONTAINER(inner), kFramePadding);
      gtk_container_add(GTK_CONTAINER(made[frame]), inner);
      LabelUnnamed(members, made, frame);
    }
    LabelUnnamed(top, made);

    GtkWidget* content = LayOut(top, made, kSectionSpacing);
    gtk_container_set_border_width(GTK_CONTAINER(content), kWindowBorder);
    if (!buttons.empty()) {
      GtkWidget* row = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
      gtk_button_box_set_layout(GTK_BUTTON_BOX(row), GTK_BUTTONBOX_END);
      gtk_box_set_spacing(GTK_BOX(row), kRowSpacing);
      std::stable_sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x < b->x; });
      // GTK puts the affirmative button at the right end, after Cancel.
      std::stable_partition(buttons.begin(), buttons.end(),
                            [](auto* button) { return button->kind != ControlKind::kDefaultPushButton; });
      for (const DialogControl* button : buttons) gtk_container_add(GTK_CONTAINER(row), made[button]);
      gtk_box_pack_end(GTK_BOX(content), row, FALSE, FALSE, 0);
    }
    if (dialog.caption.empty()) {
      // The modal frame of a captionless pop-up; a spinner beside its text shows
      // that something is under way, as GTK's own please-wait windows do.
      GtkWidget* frame = gtk_frame_new(nullptr);
      gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_OUT);
      GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      GtkWidget* spinner = gtk_spinner_new();
      gtk_widget_set_margin_start(spinner, kWindowBorder);
      gtk_widget_set_valign(spinner, GTK_ALIGN_CENTER);
      gtk_spinner_start(GTK_SPINNER(spinner));
      gtk_box_pack_start(GTK_BOX(line), spinner, FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(line), content, TRUE, TRUE, 0);
      gtk_container_add(GTK_CONTAINER(frame), line);
      gtk_widget_set_valign(content, GTK_ALIGN_CENTER);
      gtk_container_add(GTK_CONTAINER(window_), frame);
      gtk_window_set_default_size(window_, Pixels(dialog.width, unitX_), Pixels(dialog.height, unitY_));
    } else {
      gtk_container_add(GTK_CONTAINER(window_), content);
      gtk_widget_set_size_request(content, Pixels(dialog.width, unitX_), -1);
    }
    if (defaultButton_ != nullptr) gtk_window_set_default(window_, defaultButton_);
    // Every pane starts hidden, its controls shown inside it, until ShowPane picks one.
    if (!paneRoots_.empty()) gtk_widget_show_all(content);
    for (PaneRoot& root : paneRoots_) {
      root.parent = gtk_widget_get_parent(root.widget);
      gboolean expand = FALSE;
      gtk_container_child_get(GTK_CONTAINER(root.parent), root.widget, "expand", &expand, "position", &root.position,
                              nullptr);
      root.expand = expand;
      g_object_ref(root.widget);
    }
    ShowPane(0);
  }

  static int Pixels(int units, double perUnit) { return static_cast<int>(std::lround(units * perUnit)); }

  static GdkWindow* ForeignOwner(std::int64_t owner) {
    GdkDisplay* display = gdk_display_get_default();
    if (owner <= 0 || display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    // Null when no such window exists (GDK traps the X error).
    return gdk_x11_window_foreign_new_for_display(display, static_cast<::Window>(owner));
  }

  // Centres the window on `owner` when that is shown and not minimised, else on
  // the work area, keeping it inside the work area.
  void PlaceOver(GdkWindow* owner) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    // The controls count towards the size only once they are shown.
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window_))) gtk_widget_show_all(child);
    GtkRequisition size{0, 0};
    gtk_widget_get_preferred_size(GTK_WIDGET(window_), nullptr, &size);
    int width = 0, height = 0;
    gtk_window_get_default_size(window_, &width, &height);
    size.width = std::max(size.width, width);
    size.height = std::max(size.height, height);
    GdkRectangle over{0, 0, 0, 0};
    if (owner != nullptr && gdk_window_is_visible(owner) &&
        (gdk_window_get_state(owner) & GDK_WINDOW_STATE_ICONIFIED) == 0) {
      gdk_window_get_frame_extents(owner, &over);
    } else {
      GdkSeat* seat = gdk_display_get_default_seat(display);
      int px = 0, py = 0;
      if (seat != nullptr) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &px, &py);
      over = WorkAreaNear(display, px, py);
    }
    GdkPoint at = CentredInside(display, over, size);
    gtk_window_move(window_, at.x, at.y);
  }

  static void OnClicked(GtkWidget*, Connection* connection) {
    GtkDialogWindow* self = connection->window;
    if (self->Notifying()) self->events_->OnCommand(*self, connection->id, kButtonClicked);
  }

  static void OnRadioToggled(GtkToggleButton* button, Connection* connection) {
    // The button being unchecked also toggles; only the one now checked was clicked.
    if (gtk_toggle_button_get_active(button)) OnClicked(GTK_WIDGET(button), connection);
  }

  static void OnScaleMoved(GtkRange*, Connection* connection) {
    GtkDialogWindow* self = connection->window;
    if (self->Notifying()) self->events_->OnHScroll(*self, connection->id);
  }

  // PageUp and PageDown move by the page size; GTK's own page moves would stop at every mark.
  static gboolean OnScaleKey(GtkRange* range, GdkEventKey* event, gpointer) {
    int direction = 0;
    if (event->keyval == GDK_KEY_Page_Up || event->keyval == GDK_KEY_KP_Page_Up) direction = -1;
    if (event->keyval == GDK_KEY_Page_Down || event->keyval == GDK_KEY_KP_Page_Down) direction = 1;
    if (direction == 0) return FALSE;
    GtkAdjustment* adjustment = gtk_range_get_adjustment(range);
    gtk_range_set_value(range, gtk_adjustment_get_value(adjustment) +
                                   direction * gtk_adjustment_get_page_increment(adjustment));
    return TRUE;
  }

  // Escape and the close box: Cancel for a modal dialog, a request that its
  // owner reads for a modeless window. A disabled window takes neither.
  void Cancel() {
    if (!IsEnabled() || destroyed_) return;
    if (modeless_) {
      cancelRequested_ = true;
    } else if (Notifying()) {
      events_->OnCommand(*this, kIdCancel, kButtonClicked);
    }
  }

  static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, GtkDialogWindow* self) {
    // The window itself stays until its owner destroys it.
    self->Cancel();
    return TRUE;
  }

  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, GtkDialogWindow* self) {
    if (event->keyval == GDK_KEY_Escape && (event->state & gtk_accelerator_get_default_mod_mask()) == 0) {
      self->Cancel();
      return TRUE;
    }
    // A disabled window and a modeless one take no other keys; Enter reaches the
    // default button through GTK's own handling.
    return !self->IsEnabled() || self->events_ == nullptr;
  }

  GtkWindow* window_ = nullptr;
  DialogEvents* events_ = nullptr;
  bool modeless_ = false;
  std::map<int, GtkWidget*> controls_;
  // The controls of a pane that the layout placed, each with the box it sits in.
  struct PaneRoot {
    int pane = 0;
    GtkWidget* widget = nullptr;  // referenced while the window lives
    GtkWidget* parent = nullptr;
    gint position = 0;
    bool expand = false;
  };
  std::vector<PaneRoot> paneRoots_;
  std::map<int, int> tickFrequency_;
  std::vector<std::unique_ptr<Connection>> connections_;
  GtkWidget* lastRadio_ = nullptr;
  GtkWidget* defaultButton_ = nullptr;
  GMainLoop* loop_ = nullptr;
  double unitX_ = 1.5, unitY_ = 1.6;
  int quiet_ = 0;
  int result_ = 0;
  bool ended_ = false;
  bool destroyed_ = false;
  bool cancelRequested_ = false;
};

}  // namespace

std::optional<int> RunModalDialog(const DialogTemplate& dialog, DialogEvents& events, std::int64_t owner) {
  if (!EnsureGtk()) return std::nullopt;
  GtkDialogWindow window(dialog, &events, nullptr);
  return window.RunModal(owner);
}

std::unique_ptr<DialogWindow> CreateModelessDialog(const DialogTemplate& dialog, DialogWindow& owner) {
  if (!EnsureGtk()) return nullptr;
  auto* gtkOwner = dynamic_cast<GtkDialogWindow*>(&owner);
  return std::make_unique<GtkDialogWindow>(dialog, nullptr, gtkOwner != nullptr ? gtkOwner->gtk_window() : nullptr);
}

std::optional<WString> ChooseFolder(DialogWindow& owner, WStringView title, WStringView start) {
  if (!EnsureGtk()) return std::nullopt;
  auto* gtkOwner = dynamic_cast<GtkDialogWindow*>(&owner);
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      WideToUtf8(title).c_str(), gtkOwner != nullptr ? gtkOwner->gtk_window() : nullptr,
      GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, MnemonicLabel(Localized(u"Отмена")).c_str(), GTK_RESPONSE_CANCEL,
      MnemonicLabel(Localized(u"Выбрать")).c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_local_only(files, TRUE);
  gtk_file_chooser_set_create_folders(files, FALSE);  // the user's folders are only read
  gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  const std::string folder = WideToUtf8(start);
  if (!folder.empty() && g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(files, folder.c_str());
  }
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  std::optional<WString> chosen;
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(files)) {
      chosen = Utf8ToWide(name);
      g_free(name);
    }
  }
  gtk_widget_destroy(chooser);
  if (gtkOwner != nullptr) owner.Activate();
  return chosen;
}

void SetWaitCursor(bool wait) {
  if (!EnsureGtk()) return;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  GdkCursor* cursor = wait ? gdk_cursor_new_from_name(display, "wait") : nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(item->data));
    if (window != nullptr) gdk_window_set_cursor(window, cursor);
  }
  g_list_free(windows);
  if (cursor != nullptr) g_object_unref(cursor);
  gdk_display_flush(display);
}

}  // namespace platform

// GNOME Files (Nautilus 43): a properties model provider. The Properties
// dialog of a file that GNOME Files types as a Windows or DOS executable
// gets one row, "Executable Properties", as its own pages have one; behind
// it the fields, program and version first. The row is there at once,
// reading "Reading…"; the file is read and verified on a worker thread and
// the fields replace it when they are made. Closing the dialog drops the
// fields, and a verification not yet begun is not begun.

#include <gio/gio.h>
#include <glib-object.h>
#include <libintl.h>
// The module's entry points are C functions that the header declares
// without saying so; GLib's own headers come first, outside the block.
extern "C" {
#include <nautilus-extension.h>
}

#include <atomic>
#include <memory>
#include <tolmark/tolmark.hpp>

#include "../common/panel.hpp"

#define TOLMARK_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

namespace td = tolmark::desktop;

struct object_unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct g_free_deleter {
  void operator()(gpointer block) const { g_free(block); }
};
template <typename T>
using object_ptr = std::unique_ptr<T, object_unref>;
using text_ptr = std::unique_ptr<char, g_free_deleter>;

GType provider_type = 0;

const char* translated(const std::string& key) { return dgettext(td::text_domain, key.c_str()); }

void append_item(GListStore* store, const std::string& name, const std::string& value) {
  const object_ptr<NautilusPropertiesItem> item{
      nautilus_properties_item_new(name.c_str(), value.c_str())};
  g_list_store_append(store, item.get());
}

// A time in the desktop's locale form, in the local time zone.
std::string local_time(std::int64_t seconds) {
  GDateTime* const t = g_date_time_new_from_unix_local(seconds);
  if (t == nullptr) return {};
  const text_ptr text{g_date_time_format(t, "%c")};
  g_date_time_unref(t);
  return text ? text.get() : std::string{};
}

void fill(GListStore* store, const td::panel_content& content) {
  g_list_store_remove_all(store);
#ifdef TOLMARK_DESKTOP_HIDE_CONTENT
  // A test build's switch: the row stays, its page shows nothing, and the
  // tests that read the page must fail.
  (void)content;
  return;
#endif
  for (const td::panel_group& group : content.groups)
    for (const td::panel_field& field : group.fields) {
      std::string label = field.label_is_key ? translated(field.label) : field.label;
      label += field.label_suffix;
      std::string value;
      if (!field.times.empty()) {
        for (const std::int64_t t : field.times)
          value += (value.empty() ? "" : " – ") + local_time(t);
      } else {
        value = field.value_is_key ? translated(field.value) : field.value;
      }
      append_item(store, label, value);
    }
}

// What a read shares between the worker and the dialog: the store is held
// weakly, so that a dialog closed before the read ends drops it.
struct read_job {
  std::string path;
  GWeakRef store;
  std::atomic<bool> cancelled{false};
  td::panel_content content;
};

void store_gone(gpointer data, GObject*) { static_cast<read_job*>(data)->cancelled = true; }

void read_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* const job = static_cast<read_job*>(data);
  td::panel_options how;
  how.cancelled = &job->cancelled;
  if (!job->cancelled) job->content = td::panel_of(job->path, how);
  g_task_return_boolean(task, TRUE);
}

void read_done(GObject*, GAsyncResult* result, gpointer data) {
  auto* const job = static_cast<read_job*>(data);
  GObject* const store = static_cast<GObject*>(g_weak_ref_get(&job->store));
  if (store != nullptr) {
    g_object_weak_unref(store, store_gone, job);
    if (job->content.described) {
      fill(G_LIST_STORE(store), job->content);
    } else {
      g_list_store_remove_all(G_LIST_STORE(store));
      append_item(G_LIST_STORE(store), translated("Not described"),
                  translated("The file could not be read as an executable"));
    }
    g_object_unref(store);
  }
  (void)result;
}

void free_job(gpointer data) {
  auto* const job = static_cast<read_job*>(data);
  g_weak_ref_clear(&job->store);
  delete job;
}

bool typed_as_executable(NautilusFileInfo* info) {
  for (const char* type : td::executable_mime_types)
    if (nautilus_file_info_is_mime_type(info, type)) return true;
  return false;
}

// The dialog asks as it opens, on the main loop: the answer is the row and
// its "Reading…" line; nothing is read here.
GList* get_models(NautilusPropertiesModelProvider*, GList* files) {
  if (files == nullptr || files->next != nullptr) return nullptr;  // a report describes one file
  NautilusFileInfo* const info = NAUTILUS_FILE_INFO(files->data);
  if (nautilus_file_info_is_directory(info) || !typed_as_executable(info)) return nullptr;
  const object_ptr<GFile> location{nautilus_file_info_get_location(info)};
  // The library reads files by path: a location without one (a remote
  // share that is not mounted through FUSE) gets no row.
  const text_ptr path{g_file_get_path(location.get())};
  if (!path) return nullptr;

  const object_ptr<GListStore> store{g_list_store_new(NAUTILUS_TYPE_PROPERTIES_ITEM)};
  append_item(store.get(), translated("Reading…"), std::string{});
  auto* const job = new read_job;
  job->path = path.get();
  g_weak_ref_init(&job->store, store.get());
  g_object_weak_ref(G_OBJECT(store.get()), store_gone, job);
  GTask* const task = g_task_new(nullptr, nullptr, read_done, job);
  g_task_set_task_data(task, job, free_job);
  g_task_run_in_thread(task, read_in_thread);
  g_object_unref(task);
  // The model takes its own reference to the store.
  return g_list_append(nullptr, nautilus_properties_model_new(translated("Executable Properties"),
                                                              G_LIST_MODEL(store.get())));
}

void provider_interface_init(gpointer interface, gpointer) {
  static_cast<NautilusPropertiesModelProviderInterface*>(interface)->get_models = get_models;
}

}  // namespace

TOLMARK_MODULE_EXPORT void nautilus_module_initialize(GTypeModule* module) {
  td::bind_catalog();
  static const GTypeInfo type_info = {
      sizeof(GObjectClass), nullptr, nullptr, nullptr, nullptr, nullptr,
      sizeof(GObject),      0,       nullptr, nullptr};
  provider_type = g_type_module_register_type(module, G_TYPE_OBJECT, "TolmarkPropertiesProvider",
                                              &type_info, static_cast<GTypeFlags>(0));
  static const GInterfaceInfo interface_info = {provider_interface_init, nullptr, nullptr};
  g_type_module_add_interface(module, provider_type, NAUTILUS_TYPE_PROPERTIES_MODEL_PROVIDER,
                              &interface_info);
  tolmark::attach();
}

// GNOME Files never unloads its extensions; a read still running when it
// exits ends with the process.
TOLMARK_MODULE_EXPORT void nautilus_module_shutdown() {}

TOLMARK_MODULE_EXPORT void nautilus_module_list_types(const GType** types, int* num_types) {
  *types = &provider_type;
  *num_types = 1;
}

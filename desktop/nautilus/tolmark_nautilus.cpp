// GNOME Files (Nautilus 43): a properties model provider. The Properties
// dialog of a file that has a report gets one group per section, each field
// a name and a value, in report order; any other file gets none.

#include <gio/gio.h>
#include <glib-object.h>
// The module's entry points are C functions that the header declares
// without saying so; GLib's own headers come first, outside the block.
extern "C" {
#include <nautilus-extension.h>
}

#include <memory>

#include <tolmark/tolmark.hpp>

#include "../common/panel.hpp"

#define TOLMARK_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct object_unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct g_free_deleter {
  void operator()(gpointer block) const { g_free(block); }
};
template <typename T>
using object_ptr = std::unique_ptr<T, object_unref>;

GType provider_type = 0;

void append_item(GListStore* store, const std::string& name, const std::string& value) {
  const object_ptr<NautilusPropertiesItem> item{
      nautilus_properties_item_new(name.c_str(), value.c_str())};
  g_list_store_append(store, item.get());
}

// The dialog asks as it opens, on the main loop; the library reads the file
// then, once, and what the file held then is what the dialog shows.
GList* get_models(NautilusPropertiesModelProvider*, GList* files) {
  if (files == nullptr || files->next != nullptr) return nullptr;  // a report describes one file
  NautilusFileInfo* const info = NAUTILUS_FILE_INFO(files->data);
  if (nautilus_file_info_is_directory(info)) return nullptr;
  const object_ptr<GFile> location{nautilus_file_info_get_location(info)};
  // The library reads files by path: a location without one (a remote
  // share that is not mounted through FUSE) gets no group.
  const std::unique_ptr<char, g_free_deleter> path{g_file_get_path(location.get())};
  if (!path) return nullptr;

  GList* models = nullptr;
  for (const tolmark::desktop::panel_section& section :
       tolmark::desktop::panel_sections(path.get())) {
    const object_ptr<GListStore> store{g_list_store_new(NAUTILUS_TYPE_PROPERTIES_ITEM)};
    for (const tolmark::desktop::panel_field& field : section.fields)
      append_item(store.get(), field.label, field.value);
    if (!section.note.empty()) append_item(store.get(), std::string{}, section.note);
    // The model takes its own reference to the store.
    models = g_list_prepend(
        models, nautilus_properties_model_new(section.title.c_str(), G_LIST_MODEL(store.get())));
  }
  return g_list_reverse(models);
}

void provider_interface_init(gpointer interface, gpointer) {
  static_cast<NautilusPropertiesModelProviderInterface*>(interface)->get_models = get_models;
}

}  // namespace

TOLMARK_MODULE_EXPORT void nautilus_module_initialize(GTypeModule* module) {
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

TOLMARK_MODULE_EXPORT void nautilus_module_shutdown() { tolmark::detach(); }

TOLMARK_MODULE_EXPORT void nautilus_module_list_types(const GType** types, int* num_types) {
  *types = &provider_type;
  *num_types = 1;
}

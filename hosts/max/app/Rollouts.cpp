// The elements' rollouts, opened through CreateParamDialog as the render-elements panel opens
// them and worked through their controls as a user works them.
#include <quorvane/max/ElementSettings.h>
#include <win32surface.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "AppInternal.h"

namespace quorvane::max {
namespace {

std::string formatNumber(double v) {
  char text[64];
  // Nine significant digits tell any two floats apart, so a message can show that a field holds
  // 0.100000001 where 0.1 was asked for.
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

/// The rollouts of one element, open while this object lives.
class OpenRollouts {
 public:
  OpenRollouts(IRenderElement* element, const std::string& name) {
    HostRendParams params;
    IRenderElementParamDlg* dlg = element->CreateParamDialog(&params);
    // The cast gives null both for a null dialog and for one of another type; the latter still has
    // to be released before the throw.
    dlg_ = dynamic_cast<HostRenderElementParamDlg*>(dlg);
    if (dlg_ == nullptr) {
      if (dlg != nullptr) dlg->DeleteThis();
      throw HostError("render element " + inQuotes(name) + ": its rollouts did not open");
    }
    if (!dlg_->Failed().empty()) {
      // The template number is copied out first, because DeleteThis ends the life of the list it
      // comes from. The release is done by hand since a constructor that throws runs no
      // destructor.
      const int failed = dlg_->Failed().front();
      dlg_->DeleteThis();
      throw HostError("render element " + inQuotes(name) + ": its rollout from dialog template " +
                      std::to_string(failed) + " did not open");
    }
  }
  // The constructor throws unless it has a dialog, so dlg_ is never null here.
  ~OpenRollouts() { dlg_->DeleteThis(); }
  // A copy would call DeleteThis on the same dialog a second time.
  OpenRollouts(const OpenRollouts&) = delete;
  OpenRollouts& operator=(const OpenRollouts&) = delete;

  HostRenderElementParamDlg& dlg() { return *dlg_; }
  /// The dialog of the rollout made from `dialogTemplate`; null when none is open.
  HWND dialog(int dialogTemplate) {
    for (auto& map : dlg_->Maps())
      if (map->DialogTemplate() == dialogTemplate) return map->GetHWnd();
    return nullptr;
  }

 private:
  HostRenderElementParamDlg* dlg_ = nullptr;
};

const char* typeName(SettingType type) {
  switch (type) {
    case SettingType::Int:
      return "an integer";
    case SettingType::Float:
      return "a number";
    case SettingType::Bool:
      return "true or false";
    case SettingType::List:
      return "a list entry";
  }
  return "";
}

std::string listNames(const SettingInfo& s) {
  std::string out;
  for (std::size_t i = 0; i < s.listValues.size(); ++i) {
    if (i > 0) out += ", ";
    // Entries read as "name (position)", the two forms listValue accepts.
    out += std::string(s.listValues[i]) + " (" + std::to_string(i) + ")";
  }
  return out;
}

/// How a message names the kind of value an assignment gives.
const char* kindOfValue(const SettingAssignment& a) {
  if (std::holds_alternative<bool>(a.value)) return "true or false";
  if (std::holds_alternative<std::string>(a.value)) return "a name";
  if (std::holds_alternative<double>(a.value)) return "a number";
  // What remains once the other three alternatives are ruled out is the array of three doubles.
  return "three numbers";
}

/// The error for a value of a kind the setting does not take: what it takes, and what it got.
HostError wrongType(const SettingInfo& s, const std::string& key, const char* found) {
  // The component count is asked before the type, because typeName would call a point just "a
  // number".
  std::string expected = s.components == 3 ? "three numbers" : typeName(s.type);
  if (s.type == SettingType::List) expected += " (" + listNames(s) + ")";
  return HostError(key + ": expected " + expected + ", found " + found);
}

/// The three values of a point (`center`).
std::vector<double> pointValues(const SettingInfo& s, const SettingAssignment& a, const std::string& key) {
  const auto* triple = std::get_if<std::array<double, 3>>(&a.value);
  if (triple == nullptr)
    throw wrongType(s, key, std::holds_alternative<double>(a.value) ? "one number" : kindOfValue(a));
  // Infinities and NaN are refused here, before any control sees them.
  for (double v : *triple)
    if (!std::isfinite(v)) throw HostError(key + ": expected finite numbers");
  return {(*triple)[0], (*triple)[1], (*triple)[2]};
}

/// The position of a list entry, named or given by its position.
std::vector<double> listValue(const SettingInfo& s, const SettingAssignment& a, const std::string& key) {
  // A string is always looked up as a name, so "2" in quotes does not mean position 2. The
  // comparison is case-sensitive.
  if (const auto* name = std::get_if<std::string>(&a.value)) {
    for (std::size_t i = 0; i < s.listValues.size(); ++i)
      if (s.listValues[i] == *name) return {static_cast<double>(i)};
    throw HostError(key + ": no entry " + inQuotes(*name) + " (expected " + listNames(s) + ")");
  }
  if (const double* v = std::get_if<double>(&a.value)) {
    // With three entries, 0, 1 and 2 pass, while 1.5, -1 and 3 do not. NaN fails the floor
    // comparison because it is unequal to itself, and infinity fails the upper bound.
    if (std::floor(*v) != *v || *v < 0 || *v >= static_cast<double>(s.listValues.size()))
      throw HostError(key + ": " + formatNumber(*v) + " is not an entry of the list (expected " +
                      listNames(s) + ")");
    return {*v};
  }
  throw wrongType(s, key, kindOfValue(a));
}

/// The control values an assignment asks for, one per component; throws naming the key.
std::vector<double> valuesOf(const SettingInfo& s, const SettingAssignment& a, const std::string& where) {
  const std::string key = where + "setting " + inQuotes(a.key);
  // Points leave first, and a triple given to any other setting is refused next, so the switch
  // deals with single values alone.
  if (s.components == 3) return pointValues(s, a, key);
  if (std::holds_alternative<std::array<double, 3>>(a.value)) throw wrongType(s, key, "three numbers");
  const double* number = std::get_if<double>(&a.value);
  switch (s.type) {
    case SettingType::Bool:
      // Just a real boolean is taken; the numbers 1 and 0 break out to the type error at the end.
      if (const bool* b = std::get_if<bool>(&a.value)) return {*b ? 1.0 : 0.0};
      break;
    case SettingType::List:
      return listValue(s, a, key);
    case SettingType::Int:
      if (number == nullptr) break;
      // A whole number passes even though it arrives as a double: 3.0 is taken, 2.5 is refused.
      // The field's own range is not known here and shows up later, when the control is read back.
      if (!std::isfinite(*number) || std::floor(*number) != *number)
        throw wrongType(s, key, "a number with a fraction");
      return {*number};
    case SettingType::Float:
      if (number == nullptr) break;
      if (!std::isfinite(*number)) throw HostError(key + ": expected a finite number");
      return {*number};
  }
  throw wrongType(s, key, kindOfValue(a));
}

std::string knownKeys(const ElementSettingsInfo& kind) {
  std::string out;
  for (const SettingInfo& s : kind.settings) {
    if (!out.empty()) out += ", ";
    out += s.name;
  }
  return out;
}

}  // namespace

bool Application::elementFilter(int index) const {
  // BOOL is an int, so it is compared with FALSE and not with TRUE, which would miss other nonzero
  // values.
  return impl_->entry(index).element->IsFilterEnabled() != FALSE;
}

void Application::setElementFilter(int index, bool filter) {
  impl_->entry(index).element->SetFilterEnabled(filter ? TRUE : FALSE);
}

void Application::applySettings(int index, const std::vector<SettingAssignment>& settings) {
  ElementEntry& entry = impl_->entry(index);
  const std::string name = elementName(index);
  const ClassInfo& cls = elementClass(index);
  const ElementSettingsInfo* kind = elementSettingsOf(cls.classIdA, cls.classIdB);
  // With nothing to apply, no rollout is opened, and even a class without settings is accepted.
  if (settings.empty()) return;

  // Everything is checked before a control is touched: a bad assignment changes nothing.
  struct Step {
    const SettingInfo* setting;
    std::vector<double> values;
    std::string where;
  };
  std::vector<Step> steps;
  for (const SettingAssignment& a : settings) {
    const std::string where =
        (a.source.empty() ? std::string() : a.source + ": ") + "render element " + inQuotes(name) + ", ";
    // Tested inside the loop so that the message can name the setting. As the list is not empty
    // here, the loop runs at least once, and `kind` is known to be non-null after it.
    if (kind == nullptr)
      throw HostError(where + "setting " + inQuotes(a.key) + ": the class " + inQuotes(cls.className) +
                      " has no settings");
    const SettingInfo* s = kind->find(a.key);
    if (s == nullptr)
      throw HostError(where + "setting " + inQuotes(a.key) + ": unknown (" + std::string(kind->shortName) +
                      " has " + knownKeys(*kind) + ")");
    // valuesOf throws for a value of the wrong kind, so each stored step has one value per
    // component.
    steps.push_back({s, valuesOf(*s, a, where), where});
  }

  // One set of rollouts serves all the steps and is closed when this object goes out of scope,
  // also when a step throws.
  OpenRollouts rollouts(entry.element, name);
  HWND dialog = rollouts.dialog(kind->settingsTemplate);
  if (dialog == nullptr)
    throw HostError("render element " + inQuotes(name) + ": its settings rollout did not open");
  // Steps run in the order given, so a setting listed twice is worked twice and the later value is
  // entered last.
  for (const Step& step : steps) {
    for (int c = 0; c < step.setting->components; ++c) {
      const int control = step.setting->controlIds[static_cast<std::size_t>(c)];
      const double want = step.values[static_cast<std::size_t>(c)];
      if (!SetControlAsUser(dialog, control, want))
        throw HostError(step.where + "setting " + inQuotes(step.setting->name) + ": control " +
                        std::to_string(control) + " of the settings rollout does not take the value");
      // The control keeps what it accepted: a number outside a field's range is brought
      // inside it, which the user should hear about rather than find in the image.
      double shown = 0;
      const bool read = ControlValue(dialog, control, shown);
      // Float settings are compared as floats: a field holding 0.1 as a float shows 0.10000000149
      // as a double, which would differ from the 0.1 asked for. Other types must match exactly,
      // and `shown` counts only if the read succeeded.
      const bool same = step.setting->type == SettingType::Float
                            ? read && static_cast<float>(shown) == static_cast<float>(want)
                            : read && shown == want;
      if (!same)
        throw HostError(step.where + "setting " + inQuotes(step.setting->name) + ": " + formatNumber(want) +
                        " is outside what the rollout accepts (it shows " +
                        (read ? formatNumber(shown) : std::string("nothing")) + ")");
    }
  }
}

std::vector<SettingReading> Application::readSettings(int index) {
  ElementEntry& entry = impl_->entry(index);
  const std::string name = elementName(index);
  const ClassInfo& cls = elementClass(index);
  const ElementSettingsInfo* kind = elementSettingsOf(cls.classIdA, cls.classIdB);
  // A class without settings reads as an empty list here, while applySettings reports it as an
  // error.
  if (kind == nullptr) return {};
  OpenRollouts rollouts(entry.element, name);
  HWND dialog = rollouts.dialog(kind->settingsTemplate);
  if (dialog == nullptr)
    throw HostError("render element " + inQuotes(name) + ": its settings rollout did not open");
  std::vector<SettingReading> out;
  // Readings follow the table's order, with one value per component. Lists come back as the
  // control's number, not as an entry's name.
  for (const SettingInfo& s : kind->settings) {
    SettingReading reading{std::string(s.name), {}};
    for (int c = 0; c < s.components; ++c) {
      double v = 0;
      // A control that cannot be read stops the whole reading, so a caller never gets a list with
      // a setting left out.
      if (!ControlValue(dialog, s.controlIds[static_cast<std::size_t>(c)], v))
        throw HostError("render element " + inQuotes(name) + ": control " +
                        std::to_string(s.controlIds[static_cast<std::size_t>(c)]) +
                        " of the settings rollout shows no value");
      reading.values.push_back(v);
    }
    out.push_back(std::move(reading));
  }
  return out;
}

std::vector<RolloutView> Application::viewRollouts(int index) {
  ElementEntry& entry = impl_->entry(index);
  OpenRollouts rollouts(entry.element, elementName(index));
  std::vector<RolloutView> views;
  // Every open rollout is viewed, not just the settings one, so this also works for classes that
  // have no settings table.
  for (auto& map : rollouts.dlg().Maps()) {
    HWND dialog = map->GetHWnd();
    RolloutView view;
    view.title = map->Title();
    view.dialogTemplate = map->DialogTemplate();
    // The call fills in the width and height that size the copy below. When it gives no pixels,
    // the view keeps an empty image but still lists its controls.
    const std::uint32_t* pixels = Win32WindowPixels(dialog, &view.width, &view.height);
    if (pixels != nullptr)
      view.pixels.assign(
          pixels, pixels + static_cast<std::size_t>(view.width) * static_cast<std::size_t>(view.height));
    for (int i = 0; i < Win32ChildCount(dialog); ++i) {
      HWND child = Win32ChildAt(dialog, i);
      ControlView c;
      c.className = Win32WindowClass(child);
      c.id = GetDlgCtrlID(child);
      c.style = static_cast<std::uint32_t>(GetWindowLongPtrA(child, GWL_STYLE));
      RECT r{};
      GetWindowRect(child, &r);
      c.x = r.left;
      c.y = r.top;
      // The right and bottom edges of a RECT lie just outside it, so the plain difference is the
      // size.
      c.width = r.right - r.left;
      c.height = r.bottom - r.top;
      c.enabled = IsWindowEnabled(child) != FALSE;
      // Zeroed so that a combo box with no selection, or with an entry too long for the buffer,
      // yields an empty text.
      char text[256] = {};
      if (c.className == "COMBOBOX") {
        const LRESULT selection = SendMessageA(child, CB_GETCURSEL, 0, 0);
        // CB_GETCURSEL gives a negative value when nothing is selected. CB_GETLBTEXT takes no
        // buffer size, so the length is asked first; at most 255 characters pass, leaving room for
        // the terminating zero.
        if (selection >= 0 && SendMessageA(child, CB_GETLBTEXTLEN, static_cast<WPARAM>(selection), 0) <
                                  static_cast<LRESULT>(sizeof text))
          SendMessageA(child, CB_GETLBTEXT, static_cast<WPARAM>(selection), reinterpret_cast<LPARAM>(text));
      } else {
        // GetWindowTextA is told the buffer size and cuts longer text to fit.
        GetWindowTextA(child, text, sizeof text);
      }
      c.text = text;
      // The class is tested first, so the message goes to buttons alone. A third, indeterminate
      // state counts as not checked.
      c.checked = c.className == "BUTTON" && SendMessageA(child, BM_GETCHECK, 0, 0) == BST_CHECKED;
      view.controls.push_back(std::move(c));
    }
    views.push_back(std::move(view));
  }
  return views;
}

}  // namespace quorvane::max

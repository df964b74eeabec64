// The plug-in's compiled-in resources. The string table is made known to the loader for
// this module as soon as the module is loaded, and withdrawn when it is unloaded.
#include <windows.h>

#include <iterator>

#include "resource.h"

namespace {

constexpr Win32StringResource kStrings[] = {
    {IDS_WPP_NAME, "Quorvane World Position"},
    {IDS_NORMAL_NAME, "Quorvane Normal"},
    {IDS_UVW_NAME, "Quorvane UVW Pass"},
    {IDS_WPP_PARAMS, "World Position Parameters"},
    {IDS_NORMAL_PARAMS, "Normal Parameters"},
    {IDS_UVW_PARAMS, "UVW Pass Parameters"},
    {IDS_ENABLED, "enabled"},
    {IDS_FILTER_ON, "FilteringOn"},
    {IDS_ELEMENT_NAME, "ElementName"},
    {IDS_BITMAP, "Bitmap"},
    {IDS_VELOCITY_NAME, "Quorvane Velocity"},
    {IDS_VELOCITY_PARAMS, "Velocity Parameters"},
    {IDS_CURVATURE_NAME, "Quorvane Curvature"},
    {IDS_CURVATURE_PARAMS, "Curvature Parameters"},
    {IDS_THICKNESS_NAME, "Quorvane Thickness"},
    {IDS_THICKNESS_PARAMS, "Thickness Parameters"},
};

constexpr Win32ResourceTable kResources = {kStrings, std::size(kStrings)};

/// Plays the part of the resource section that the linker puts into the module.
struct ResourceSection {
  HINSTANCE module;
  ResourceSection() : module(Win32ModuleOf(&kResources)) { Win32RegisterResources(module, &kResources); }
  ~ResourceSection() { Win32UnregisterResources(module); }
  ResourceSection(const ResourceSection&) = delete;
  ResourceSection& operator=(const ResourceSection&) = delete;
};

ResourceSection resourceSection;

}  // namespace

/*
 * Defines the constant table from which element classes, class descriptors and dialog code take a
 * kind's identity, resources and scanline colours. Rows must follow the numbering of ModuleKind,
 * because elementKindInfo picks one by position: kind 1 reads index 0, kind 6 index 5.
 * Initialisation is positional too, so swapping the two neighbouring colours, computed first and
 * background second, would still compile. Every background colour has alpha 0.
 */
#include "ElementKinds.h"

#include "resources/resource.h"

namespace {

namespace ms = modulesettings;

// Joins the two halves of a kind's identifier, in the order Class_ID takes them. It must stay
// constexpr, since the constinit table below calls it. 3ds Max finds a saved object's class by
// this value, so changing either half cuts existing scenes off from their elements.
constexpr Class_ID classIdOf(const ms::KindSettings& k) {
  return Class_ID(k.classIdA, k.classIdB);
}

}  // namespace

// Class identifiers and settings templates come from each kind's settings table. Constant, so
// that the registrations of the other files can read it while statics are made.
constinit const ElementKindInfo kElementKinds[kElementKindCount] = {
    {ModuleKind::Wpp, classIdOf(ms::kWpp), "Quorvane World Position", "QuorvaneWPP", IDS_WPP_NAME,
     IDS_WPP_PARAMS, IDD_ELEMENT, ms::kWpp.settingsTemplate, ScanlineSource::Point, AColor(0, 0, 0, 1),
     AColor(0.5f, 0.5f, 0.5f, 0.0f)},
    {ModuleKind::Normal, classIdOf(ms::kNormal), "Quorvane Normal", "QuorvaneNormal", IDS_NORMAL_NAME,
     IDS_NORMAL_PARAMS, IDD_ELEMENT, ms::kNormal.settingsTemplate, ScanlineSource::Normal, AColor(0, 0, 0, 1),
     AColor(0.5f, 0.5f, 1.0f, 0.0f)},
    {ModuleKind::UVWPass, classIdOf(ms::kUvw), "Quorvane UVW Pass", "QuorvaneUVW", IDS_UVW_NAME,
     IDS_UVW_PARAMS, IDD_ELEMENT, ms::kUvw.settingsTemplate, ScanlineSource::Uvw, AColor(0, 0, 0, 1),
     AColor(0.0f, 0.0f, 0.0f, 0.0f)},
    {ModuleKind::Velocity, classIdOf(ms::kVelocity), "Quorvane Velocity", "QuorvaneVelocity",
     IDS_VELOCITY_NAME, IDS_VELOCITY_PARAMS, IDD_ELEMENT, ms::kVelocity.settingsTemplate,
     ScanlineSource::Velocity, AColor(0, 0, 0, 1), AColor(0.5f, 0.5f, 0.5f, 0.0f)},
    {ModuleKind::Curvature, classIdOf(ms::kCurvature), "Quorvane Curvature", "QuorvaneCurvature",
     IDS_CURVATURE_NAME, IDS_CURVATURE_PARAMS, IDD_ELEMENT, ms::kCurvature.settingsTemplate,
     ScanlineSource::Constant, AColor(0.0f, 0.0f, 0.0f, 1.0f), AColor(0.0f, 0.0f, 0.0f, 0.0f)},
    {ModuleKind::Thickness, classIdOf(ms::kThickness), "Quorvane Thickness", "QuorvaneThickness",
     IDS_THICKNESS_NAME, IDS_THICKNESS_PARAMS, IDD_ELEMENT, ms::kThickness.settingsTemplate,
     ScanlineSource::Constant, AColor(0.0f, 0.0f, 0.0f, 1.0f), AColor(0.0f, 0.0f, 0.0f, 0.0f)},
};

#include "ElementKinds.h"

#include "resources/resource.h"

const ElementKindInfo kElementKinds[kElementKindCount] = {
    {ModuleKind::Wpp, Class_ID(0x2DB879DA, 0x7BD55F74), "Quorvane World Position", "QuorvaneWPP",
     IDS_WPP_NAME, IDS_WPP_PARAMS, IDD_ELEMENT, IDD_WPP_SETTINGS, ScanlineSource::Point, AColor(0, 0, 0, 1),
     AColor(0.5f, 0.5f, 0.5f, 0.0f)},
    {ModuleKind::Normal, Class_ID(0x65A47C4F, 0x7FC513B4), "Quorvane Normal", "QuorvaneNormal",
     IDS_NORMAL_NAME, IDS_NORMAL_PARAMS, IDD_ELEMENT, IDD_NORMAL_SETTINGS, ScanlineSource::Normal,
     AColor(0, 0, 0, 1), AColor(0.5f, 0.5f, 1.0f, 0.0f)},
    {ModuleKind::UVWPass, Class_ID(0x3B671BEF, 0x179D1BAE), "Quorvane UVW Pass", "QuorvaneUVW", IDS_UVW_NAME,
     IDS_UVW_PARAMS, IDD_ELEMENT, IDD_UVW_SETTINGS, ScanlineSource::Uvw, AColor(0, 0, 0, 1),
     AColor(0.0f, 0.0f, 0.0f, 0.0f)},
    {ModuleKind::Velocity, Class_ID(0x59EB40BB, 0x153317FF), "Quorvane Velocity", "QuorvaneVelocity",
     IDS_VELOCITY_NAME, IDS_VELOCITY_PARAMS, IDD_ELEMENT, IDD_VELOCITY_SETTINGS, ScanlineSource::Velocity,
     AColor(0, 0, 0, 1), AColor(0.5f, 0.5f, 0.5f, 0.0f)},
    {ModuleKind::Curvature, Class_ID(0x3E4E2C75, 0x65C80FAA), "Quorvane Curvature", "QuorvaneCurvature",
     IDS_CURVATURE_NAME, IDS_CURVATURE_PARAMS, IDD_ELEMENT, IDD_CURVATURE_SETTINGS, ScanlineSource::Constant,
     AColor(0.0f, 0.0f, 0.0f, 1.0f), AColor(0.0f, 0.0f, 0.0f, 0.0f)},
    {ModuleKind::Thickness, Class_ID(0x7D0545D7, 0x26A03D79), "Quorvane Thickness", "QuorvaneThickness",
     IDS_THICKNESS_NAME, IDS_THICKNESS_PARAMS, IDD_ELEMENT, IDD_THICKNESS_SETTINGS, ScanlineSource::Constant,
     AColor(0.0f, 0.0f, 0.0f, 1.0f), AColor(0.0f, 0.0f, 0.0f, 0.0f)},
};

// Identifiers of the plug-in's resources: string table, dialog templates, controls, banner.
#pragma once

// String table.
#define IDS_WPP_NAME 1
#define IDS_NORMAL_NAME 2
#define IDS_UVW_NAME 3
#define IDS_WPP_PARAMS 4
#define IDS_NORMAL_PARAMS 5
#define IDS_UVW_PARAMS 6
#define IDS_ENABLED 7
#define IDS_FILTER_ON 8
#define IDS_ELEMENT_NAME 9
#define IDS_BITMAP 10
#define IDS_VELOCITY_NAME 11
#define IDS_VELOCITY_PARAMS 12
#define IDS_CURVATURE_NAME 13
#define IDS_CURVATURE_PARAMS 14
#define IDS_THICKNESS_NAME 15
#define IDS_THICKNESS_PARAMS 16

// Dialog templates: the element rollout shared by every kind, and each kind's settings rollout.
#define IDD_ELEMENT 127
#define IDD_WPP_SETTINGS 123
#define IDD_NORMAL_SETTINGS 124
#define IDD_UVW_SETTINGS 125
#define IDD_VELOCITY_SETTINGS 131
#define IDD_CURVATURE_SETTINGS 132
#define IDD_THICKNESS_SETTINGS 133

// Controls of the element rollout.
#define IDC_HELP 1044
#define IDC_VERSION 1055

// Banner image (RCDATA).
#define IDR_BANNER 128

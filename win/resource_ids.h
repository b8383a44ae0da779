// Ids of the resources built into orvelta.exe (win/orvelta.rc), shared by the resource
// script and the code.
#pragma once

#define ORVELTA_APP_ICON_ID 1
#define ORVELTA_BADGE_BITMAP_ID 2

#ifdef __cplusplus
namespace orvelta::win {
inline constexpr int kAppIconId = ORVELTA_APP_ICON_ID;
inline constexpr int kBadgeBitmapId = ORVELTA_BADGE_BITMAP_ID;
}  // namespace orvelta::win
#endif

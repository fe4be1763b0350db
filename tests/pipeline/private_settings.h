// Settings of one test in a property-list file of its own, so test
// processes run in parallel never see each other's audio settings.
#ifndef TESTS_PIPELINE_PRIVATE_SETTINGS_H
#define TESTS_PIPELINE_PRIVATE_SETTINGS_H

#include "base/settings.h"
#include "base/temp_folder.h"

class PrivateSettings {
 public:
  PrivateSettings() { SetApplicationPList(folder_.File("settings.plist").c_str()); }
  ~PrivateSettings() { SetApplicationPList(nullptr); }
  PrivateSettings(const PrivateSettings&) = delete;
  PrivateSettings& operator=(const PrivateSettings&) = delete;

 private:
  TempFolder folder_;
};

#endif  // TESTS_PIPELINE_PRIVATE_SETTINGS_H

/*
 * Gives the option globals their values until the settings are loaded.
 */
#include "control/encoder_options.h"

int SDOnly = 0;
int sd_16_9 = 1;
int EncoderMonitorCPU = 0;
int EncoderLivePreview = 1;
int DisableRestartOnSyncLoss = 0;

/*
 * Two lists hold the controller's words as X(name) entries, and a macro passed in as X decides
 * what each entry becomes. Here an entry becomes an enumerator; StdInThread's constructor expands
 * the same lists again to fill its lookup tables from text to enumerator. A line's first field is
 * looked up among the commands, and for "SET" the fourth field among the keys. Adding a word takes
 * one new entry here plus a case in the matching switch of StdInThread.cpp. Position matters: some
 * keys there are turned into an index by subtracting enumerator values.
 */
#pragma once

// The command names and "SET" parameter keys of the controller's lines. Each
// list is written once: the enumerators and the text tables of StdInThread are
// both generated from it, so a name cannot differ between the two.

// The sixteen command names, in the order of their command_t values 0 to 15.
#define VELK_CONTROLLER_COMMANDS(X)                                                                \
    X(QUIT)                                                                                        \
    X(SHOW)                                                                                        \
    X(HIDE)                                                                                        \
    X(SET)                                                                                         \
    X(START_ACQUISITION)                                                                           \
    X(STOP_ACQUISITION)                                                                            \
    X(PAUSE_ACQUISITION)                                                                           \
    X(RESTART_ACQUISITION)                                                                         \
    X(CONNECTED)                                                                                   \
    X(COMMIT_COMPLETE)                                                                             \
    X(START_ABORT)                                                                                 \
    X(APPLICATIONEVENT)                                                                            \
    X(IMPORT_SPECTRUM)                                                                             \
    X(IMPORT_SPECTRASUM)                                                                           \
    X(IMPORT_LIST)                                                                                 \
    X(LOADCONFIGFILE_ABORT)

// The "SET" keys, in the order of their parameter_t values: the 113 of the
// controller protocol, then RUNNINGMODE, the data source a controller without
// the data-source panel chooses (ONLINE or OFFLINE).
#define VELK_SET_PARAMETER_KEYS(X)                                                                 \
    X(ACTIVE)                                                                                      \
    X(CONNECTED)                                                                                   \
    X(LABEL)                                                                                       \
    X(SW_PARAMETER_CH_LABEL)                                                                       \
    X(SRV_PARAM_CH_SPECTRUM_NBINS)                                                                 \
    X(VIRTUALCHANNELEBIN)                                                                          \
    X(SW_PARAMETER_PSDBINCOUNT)                                                                    \
    X(VIRTUALCHANNELPSDBIN)                                                                        \
    X(SW_PARAMETER_DISTRIBUTION_BINCOUNT)                                                          \
    X(VIRTUALCHANNELTBIN)                                                                          \
    X(SW_PARAMETER_DIFFERENCE_BINCOUNT)                                                            \
    X(VIRTUALCHANNELTOFBIN)                                                                        \
    X(SW_PARAMETER_E2D_BINCOUNT)                                                                   \
    X(VIRTUALCHANNELE2DBIN)                                                                        \
    X(SW_PARAMETER_PSD2D_BINCOUNT)                                                                 \
    X(VIRTUALCHANNELPSD2DBIN)                                                                      \
    X(SW_PARAMETER_TOF2D_BINCOUNT)                                                                 \
    X(SW_PARAMETER_ENERGYIMPORTBINCOUNT)                                                           \
    X(SRV_PARAM_RECLEN)                                                                            \
    X(SRV_PARAM_WAVEFORM_DOWNSAMPLING)                                                             \
    X(SRV_PARAM_ANALOGTR_FINERES_ENABLE)                                                           \
    X(SRV_PARAM_CH_DISCR_MODE)                                                                     \
    X(SRV_PARAM_TRG_HOLDOFF)                                                                       \
    X(SRV_PARAM_GR_TRG_HOLDOFF)                                                                    \
    X(SRV_PARAM_CH_TRG_HOLDOFF)                                                                    \
    X(SRV_PARAM_CH_TRAP_POLEZERO)                                                                  \
    X(SRV_PARAM_CH_ENABLED)                                                                        \
    X(SW_PARAMETER_CH_TIMECUTENABLE)                                                               \
    X(SW_PARAMETER_CH_TIMELOWCUT)                                                                  \
    X(SW_PARAMETER_CH_TIMEHIGHCUT)                                                                 \
    X(SW_PARAMETER_CH_ENERGYCUTENABLE)                                                             \
    X(SW_PARAMETER_CH_ENERGYLOWCUT)                                                                \
    X(SW_PARAMETER_CH_ENERGYHIGHCUT)                                                               \
    X(SW_PARAMETER_CH_PSDCUTENABLE)                                                                \
    X(SW_PARAMETER_CH_PSDLOWCUT)                                                                   \
    X(SW_PARAMETER_CH_PSDHIGHCUT)                                                                  \
    X(SW_PARAM_CH_PUR_ENABLE)                                                                      \
    X(SW_PARAM_CH_SATURATION_REJECTION_ENABLE)                                                     \
    X(SW_PARAMETER_TIME_DISTRIBUTION_CH_T0)                                                        \
    X(VIRTUALCHANNELTMIN)                                                                          \
    X(SW_PARAMETER_TIME_DISTRIBUTION_CH_T1)                                                        \
    X(VIRTUALCHANNELTMAX)                                                                          \
    X(SW_PARAMETER_TIME_DIFFERENCE_CH_T0)                                                          \
    X(VIRTUALCHANNELTOFMIN)                                                                        \
    X(SW_PARAMETER_TIME_DIFFERENCE_CH_T1)                                                          \
    X(VIRTUALCHANNELTOFMAX)                                                                        \
    X(VIRTUALCHANNELCOARSEGAIN)                                                                    \
    X(SW_PARAMETER_CH_ENERGY_CALIBRATION_P0)                                                       \
    X(VIRTUALCHANNELCALIBRATIONC0)                                                                 \
    X(SW_PARAMETER_CH_ENERGY_CALIBRATION_P1)                                                       \
    X(VIRTUALCHANNELCALIBRATIONC1)                                                                 \
    X(SW_PARAMETER_CH_ENERGY_CALIBRATION_P2)                                                       \
    X(VIRTUALCHANNELCALIBRATIONC2)                                                                 \
    X(SW_PARAMETER_CH_ENERGY_CALIBRATION_UDM)                                                      \
    X(VIRTUALCHANNELCALIBRATIONUNIT)                                                               \
    X(PROJECTFOLDER)                                                                               \
    X(OUTPUTDATAFOLDER)                                                                            \
    X(COINCIDENCEMODE)                                                                             \
    X(COINCIDENCEWINDOW)                                                                           \
    X(REFERENCECHANNEL)                                                                            \
    X(REFERENCEBOARD)                                                                              \
    X(EVTBLDMODE)                                                                                  \
    X(EVTBLDNCH)                                                                                   \
    X(EVTBLDCHANNELS0)                                                                             \
    X(EVTBLDCHANNELS1)                                                                             \
    X(EVTBLDCHANNELS2)                                                                             \
    X(EVTBLDCHANNELS3)                                                                             \
    X(EVTBLDCHANNELS4)                                                                             \
    X(EVTBLDCHANNELS5)                                                                             \
    X(EVTBLDCHANNELS6)                                                                             \
    X(EVTBLDCHANNELS7)                                                                             \
    X(EVTBLDMAJORITY)                                                                              \
    X(EVTBLDTIMEWINDOW)                                                                            \
    X(ACQUISITIONMODE)                                                                             \
    X(RUNID)                                                                                       \
    X(AUTOINCREMENTRUNID)                                                                          \
    X(SAVERAW)                                                                                     \
    X(SAVEUNFILTERED)                                                                              \
    X(SAVEFILTERED)                                                                                \
    X(DATASOCKET)                                                                                  \
    X(ENERGYFORMATLIST)                                                                            \
    X(FILEFORMATLIST)                                                                              \
    X(LIMITEDFILESIZE)                                                                             \
    X(FILESIZE)                                                                                    \
    X(SAVINGOPTIONLIST)                                                                            \
    X(LISTTIMESORTING)                                                                             \
    X(SAVESPECTRAONSTOP)                                                                           \
    X(PERIODICSPECTRASAVING)                                                                       \
    X(SPECTRAAUTOMATICSAVEPERIOD)                                                                  \
    X(ROOTSAVINGENABLED)                                                                           \
    X(FILEFORMATSPECTRUM_ENERGY)                                                                   \
    X(FILEFORMATSPECTRUM_PSD)                                                                      \
    X(FILEFORMATSPECTRUM_TIME_DISTRIBUTION)                                                        \
    X(FILEFORMATSPECTRUM_DELTA_T)                                                                  \
    X(FILEFORMATSPECTRUM_ENERGY_PSD)                                                               \
    X(FILEFORMATSPECTRUM_ENERGY_ENERGY)                                                            \
    X(FILEFORMATSPECTRUM_TOF_ENERGY)                                                               \
    X(FILEFORMATSPECTRUM_MCS)                                                                      \
    X(SPECTRUMTYPEEVENTSAVINGENABLED_ENERGY)                                                       \
    X(SPECTRUMTYPEEVENTSAVINGENABLED_PSD)                                                          \
    X(SPECTRUMTYPEEVENTSAVINGENABLED_TIME_DISTRIBUTION)                                            \
    X(SPECTRUMTYPEEVENTSAVINGENABLED_DELTA_T)                                                      \
    X(SPECTRUMTYPEEVENTSAVINGENABLED_ENERGY_PSD)                                                   \
    X(SPECTRUMTYPEEVENTSAVINGENABLED_ENERGY_ENERGY)                                                \
    X(SPECTRUMTYPEEVENTSAVINGENABLED_TOF_ENERGY)                                                   \
    X(SPECTRUMTYPEEVENTSAVINGENABLED_MCS)                                                          \
    X(SW_PARAMETER_PARTICLE_DISC)                                                                  \
    X(SW_PARAMETER_PARTICLE_BELOW_DISC_LABEL)                                                      \
    X(SW_PARAMETER_PARTICLE_ABOVE_DISC_LABEL)                                                      \
    X(RUNREPORTFILENAME)                                                                           \
    X(PDFREPORT)                                                                                   \
    X(COPYREPORTTOFOLDER)                                                                          \
    X(GLOBALDATAFOLDER)                                                                            \
    X(RUNNINGMODE)

// Turns one list entry into an enumerator and its comma, so X(QUIT) becomes "QUIT,". The comma
// left after the last entry is allowed in an enum. The macro is needed for the two enums below
// only and is undefined after them, so files that include this header do not inherit it.
#define VELK_KEY_ENUMERATOR(name) name,

// The values follow the list from 0, so QUIT is 0, SET is 3 and LOADCONFIGFILE_ABORT is 15. The
// enum must stay scoped: CONNECTED is both a command and a "SET" key, and two plain enums in one
// scope could not both declare it. StdInThread::carryOut has one case for each value and no
// default, so a command added to the list needs a case there, or its lines are accepted and do
// nothing.
enum class command_t : int { VELK_CONTROLLER_COMMANDS(VELK_KEY_ENUMERATOR) };

// The values run from 0 for ACTIVE to 113 for RUNNINGMODE. Three runs of eight keys must stay
// unbroken and in their order, because StdInThread::applyParameter uses the distance from the
// first key of the run as an index: EVTBLDCHANNELS0 to 7, the FILEFORMATSPECTRUM keys and the
// SPECTRUMTYPEEVENTSAVINGENABLED keys. A key put inside a run would shift the ones behind it: with
// one more entry before EVTBLDCHANNELS5, that key would report 6 instead of 5. A new key can go
// between other entries or at the end.
enum class parameter_t : int { VELK_SET_PARAMETER_KEYS(VELK_KEY_ENUMERATOR) };

#undef VELK_KEY_ENUMERATOR

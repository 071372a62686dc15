/* vorlcluster.h - the cluster package's state as far as the upgrade asks. */
#ifndef VORLCLUSTER_H
#define VORLCLUSTER_H

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif

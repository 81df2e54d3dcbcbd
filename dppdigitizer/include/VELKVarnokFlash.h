/* Flash interface of the Varnok multichannel analysers: the constants of the
 * board firmware, the page addresses and the tags of the flash records. The
 * board driver reads them; the simulator writes the same records. */
#ifndef VELK_VARNOK_FLASH_H
#define VELK_VARNOK_FLASH_H

#include <stdint.h>

#define VARNOK_FLASH_ID 0x53464C31u     /* register 0x85F0 of a board with flash */
#define VARNOK_FLASH_UNLOCK 0xA5C3E10Fu /* written to 0x8514 before every page read */

#define VARNOK_REG_FLASH_COMMAND 0x8500u /* write 5: read a page; low byte < 2: ready */
#define VARNOK_REG_FLASH_ADDRESS 0x8504u
#define VARNOK_REG_FLASH_COUNT 0x8508u
#define VARNOK_REG_FLASH_UNLOCK 0x8514u
#define VARNOK_REG_FLASH_MODE 0x8518u
#define VARNOK_REG_FLASH_ENABLE 0x851Cu
#define VARNOK_REG_FLASH_ID 0x85F0u
#define VARNOK_REG_FLASH_DATA 0x8600u /* first word of the page read */
#define VARNOK_FLASH_READ_COMMAND 5u
#define VARNOK_FLASH_PAGE_BYTES 256u

#define VARNOK_PAGE_BOARD_INFO 0x640000u
#define VARNOK_PAGE_COARSE_DCO 0x650000u
#define VARNOK_PAGE_HV_INFO 0x670000u
#define VARNOK_PAGE_HV_INFO2 0x12C0000u

#define VARNOK_TAG_HV_INFO 0x4856u  /* upper half of word 0 of the HV information page */
#define VARNOK_TAG_HV_INFO2 0x5653u /* of the second HV information page */
#define VARNOK_TAG_RANGE_CAL 0x5643u
#define VARNOK_TAG_RANGE_INFO 0x5646u

#define VARNOK_COARSE_GAIN_STEPS 11u

#endif

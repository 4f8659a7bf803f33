// The slot order of the NAND part table.
#include "nand/db.h"

namespace kf {

const nand_chip_rec* const G_nand_db[kNandDbSlots + 1] = {
    &hy27uf081g2a,    // 0
    &hy27uf082g2a,    // 1
    &hy27uf082g2b,    // 2
    &h27u2g8f2c,      // 3
    &hy27uf084g2b,    // 4
    &hy27uf084g2m,    // 5
    &hy27us08121b,    // 6
    &hy27us08281a,    // 7
    &hy27us08561a,    // 8
    &hy27ua081g1m,    // 9
    &hy27u1g8f2b,     // 10
    &hy27u1g8f2c,     // 11
    &h27u518s2c,      // 12
    &hy27us4g86f2d,   // 13
    &k9f1208,         // 14
    &k9f1208x0c,      // 15
    &k9f1g08,         // 16
    &k9f1g08u0b,      // 17
    &k9f2808,         // 18
    &k9f2g08,         // 19
    &k9f2g08u0c,      // 20
    &k9f4g08u0a,      // 21
    &k9f5608,         // 22
    &k9k4g08,         // 23
    &k9k8g08,         // 24
    &k9nbg08,         // 25
    &k9w8g08,         // 26
    &k9wag08,         // 27
    &st01gw3a,        // 28
    &st01gw3b,        // 29
    &st02gw3b,        // 30
    &st128w3a,        // 31
    &st256w3a,        // 32
    &st512w3a,        // 33
    &tc58dvm72a,      // 34
    &tc58dvm82a,      // 35
    &tc58dvm92a,      // 36
    &tc58nvg0s3c,     // 37
    &tc58nvg0s3e,     // 38
    &tc58nvg1s3e,     // 39
    &tc58nvg2s3e,     // 40
    &tc58nvm9s3c,     // 41
    &tc58dvg02d,      // 42
    &mt29f1g08abada,  // 43
    &mt29f2g08aac,    // 44
    &mt29f8g08daa,    // 45
    &mst5d08g16gth,   // 46
    &mx30lf1g08aa,    // 47
    &mx30lf1208aa,    // 48
    &numonyx01gw3b2c, // 49
    &numonyx02gw3b2d, // 50
    &asu1ga30ht,      // 51
    &s34ml01g1,       // 52
    &s34ml02g1,       // 53
    &s34ml04g1,       // 54
    &w29n01gv,        // 55
    &f59l1g81la,      // 56
    nullptr,
};

}  // namespace kf

// The one list of the NAND part records. Adding a part is its module under db/ and one line here: the
// records' declarations, the slot table G_nand_db and the part names of the host tools are made from
// this list. The slot order decides between records with the same ID (identification takes the first
// hit from slot 0), so a new slot goes where its ties want it.
#pragma once

// X(record) for every slot of G_nand_db, slot 0 first.
#define NAND_DB_SLOT_RECORDS(X) \
  X(hy27uf081g2a)     /*  0 */ \
  X(hy27uf082g2a)     /*  1 */ \
  X(hy27uf082g2b)     /*  2 */ \
  X(h27u2g8f2c)       /*  3 */ \
  X(hy27uf084g2b)     /*  4 */ \
  X(hy27uf084g2m)     /*  5 */ \
  X(hy27us08121b)     /*  6 */ \
  X(hy27us08281a)     /*  7 */ \
  X(hy27us08561a)     /*  8 */ \
  X(hy27ua081g1m)     /*  9 */ \
  X(hy27u1g8f2b)      /* 10 */ \
  X(hy27u1g8f2c)      /* 11 */ \
  X(h27u518s2c)       /* 12 */ \
  X(hy27us4g86f2d)    /* 13 */ \
  X(k9f1208)          /* 14 */ \
  X(k9f1208x0c)       /* 15 */ \
  X(k9f1g08)          /* 16 */ \
  X(k9f1g08u0b)       /* 17 */ \
  X(k9f2808)          /* 18 */ \
  X(k9f2g08)          /* 19 */ \
  X(k9f2g08u0c)       /* 20 */ \
  X(k9f4g08u0a)       /* 21 */ \
  X(k9f5608)          /* 22 */ \
  X(k9k4g08)          /* 23 */ \
  X(k9k8g08)          /* 24 */ \
  X(k9nbg08)          /* 25 */ \
  X(k9w8g08)          /* 26 */ \
  X(k9wag08)          /* 27 */ \
  X(st01gw3a)         /* 28 */ \
  X(st01gw3b)         /* 29 */ \
  X(st02gw3b)         /* 30 */ \
  X(st128w3a)         /* 31 */ \
  X(st256w3a)         /* 32 */ \
  X(st512w3a)         /* 33 */ \
  X(tc58dvm72a)       /* 34 */ \
  X(tc58dvm82a)       /* 35 */ \
  X(tc58dvm92a)       /* 36 */ \
  X(tc58nvg0s3c)      /* 37 */ \
  X(tc58nvg0s3e)      /* 38 */ \
  X(tc58nvg1s3e)      /* 39 */ \
  X(tc58nvg2s3e)      /* 40 */ \
  X(tc58nvm9s3c)      /* 41 */ \
  X(tc58dvg02d)       /* 42 */ \
  X(mt29f1g08abada)   /* 43 */ \
  X(mt29f2g08aac)     /* 44 */ \
  X(mt29f8g08daa)     /* 45 */ \
  X(mst5d08g16gth)    /* 46 */ \
  X(mx30lf1g08aa)     /* 47 */ \
  X(mx30lf1208aa)     /* 48 */ \
  X(numonyx01gw3b2c)  /* 49 */ \
  X(numonyx02gw3b2d)  /* 50 */ \
  X(asu1ga30ht)       /* 51 */ \
  X(s34ml01g1)        /* 52 */ \
  X(s34ml02g1)        /* 53 */ \
  X(s34ml04g1)        /* 54 */ \
  X(w29n01gv)         /* 55 */ \
  X(f59l1g81la)       /* 56 */

// X(record) for the records that no slot points to; identification never uses them.
#define NAND_DB_UNLISTED_RECORDS(X) \
  X(hy27us08121m) \
  X(hy27us08561m) \
  X(mt29f2g08aba) \
  X(mt29f4g08abada) \
  X(ct48248ns486g1)

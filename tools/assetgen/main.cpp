// assetgen <outdir>: writes the game's generated data files into <outdir>.
#include "assetgen.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: assetgen <outdir>\n";
        return 2;
    }
    return assetgen::write_data_files(argv[1], std::cerr) ? 0 : 1;
}

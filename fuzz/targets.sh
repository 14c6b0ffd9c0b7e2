# The fuzz targets and what each starts from; sourced by run.sh and
# coverage.sh, from the project's root.
all_targets=(jpeg png pnm bmp ico tiff pcx dcx pdf eps metafile webp heif avif jxl exif ini one_shot jpeg_patch)

# The fixtures each reader starts from, besides its own kept corpus.
seeds() {
  local f=tests/fixtures
  case $1 in
    jpeg) echo $f/jpeg ;;
    jpeg_patch) echo fuzz/seeds/jpeg_patch ;;
    png) echo $f/pngsuite ;;
    pnm) echo $f/pnm ;;
    bmp | ico) echo $f/bmp_ico ;;
    tiff) echo $f/tiff ;;
    pcx) echo $f/pcx ;;
    dcx) echo $f/dcx ;;
    pdf) echo $f/pdf ;;
    *) echo fuzz/seeds/$1 ;;
  esac
}
dict() {
  case $1 in
    jpeg | png | tiff | pdf | pnm | ini) echo "-dict=fuzz/dict/$1.dict" ;;
    exif) echo "-dict=fuzz/dict/tiff.dict" ;;
    one_shot | jpeg_patch) echo "-dict=fuzz/dict/jpeg.dict" ;;
  esac
}

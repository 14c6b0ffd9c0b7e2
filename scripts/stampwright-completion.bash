# bash completion for stampwright, installed as
# share/bash-completion/completions/stampwright. Plain bash: it needs none of
# the bash-completion package's helpers.
_stampwright() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    # bash splits --name=value at "=": the value is completed for --name.
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD >= 2)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    local -a values
    case $prev in
        --settings | --signature | --watermark | --files-from)
            compopt -o filenames
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        -o | --output-dir | --keep-tree)
            compopt -o filenames
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return
            ;;
        --position) values=(bottom-right bottom-left top-right top-left) ;;
        --format) values=(jpg png tif pcx dcx pdf bmp ppm pgm pbm) ;;
        -j | --jobs | -q | --quality | --width-percent | --margin | --opacity | --suffix) return ;;
    esac
    if ((${#values[@]})); then
        mapfile -t COMPREPLY < <(compgen -W "${values[*]}" -- "$cur")
        return
    fi

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '--help --version --settings --signature --width-percent --margin
            --position --watermark --opacity --suffix --output-dir --keep-tree --in-place --format --quality --keep-quality
            --files-from --null --jobs --skip-existing --dry-run --progress --json' -- "$cur")
        return
    fi
    # Folders, and the pictures stampwright reads.
    compopt -o filenames
    local IFS=$'\n'
    COMPREPLY=($(compgen -d -- "$cur")
        $(shopt -s extglob
            compgen -f -X '!*.@(jpg|jpeg|png|tif|tiff|pcx|pcc|dcx|pdf|bmp|ppm|pgm|pbm|eps|wmf|emf|JPG|JPEG|PNG|TIF|TIFF|PCX|PCC|DCX|PDF|BMP|PPM|PGM|PBM|EPS|WMF|EMF)' -- "$cur"))
}
complete -F _stampwright stampwright

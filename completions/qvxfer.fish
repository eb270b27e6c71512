# fish completion for qvxfer. It follows the tool's own reading of the
# command line: options only at the front (until the first name or "--"),
# --help and --version only as the first argument and nothing after them,
# -d's value a folder, -j's a count; the names are outlines (.fil files,
# and folders to reach them, then any file where none matches), except the
# second name of the two-name form, the output, which may be any file.

# What the token under the cursor is, from the tokens before it, as the
# tool reads them: "first" (the first argument, where --help and --version
# may stand), "option" (an option or the first name), "folder" or "count"
# (the value of -d or -j), "input", "output", or "none" (after --help or
# --version, or past the two names).
function __qvxfer_position
    set -l tokens (commandline -opc)
    set -e tokens[1]
    if not set -q tokens[1]
        echo first
        return
    end
    if contains -- $tokens[1] -h --help --version
        echo none
        return
    end
    set -l in_options 1
    set -l batch 0
    set -l names 0
    set -l value ""
    set -l i 1
    while test $i -le (count $tokens)
        set -l token $tokens[$i]
        set value ""
        if test $in_options = 1
            switch $token
                case --
                    set in_options 0
                case '--output-dir=*'
                    set batch 1
                case -q --quiet '--jobs=*'
                case -d --output-dir
                    set batch 1
                    set value folder
                    set i (math $i + 1)
                case -j --jobs
                    set value count
                    set i (math $i + 1)
                case '*'
                    set in_options 0
                    set names 1
            end
        else
            set names (math $names + 1)
        end
        set i (math $i + 1)
    end
    # The value's own token is the one under the cursor when the loop
    # stepped past the end.
    if test -n "$value"; and test $i -eq (math (count $tokens) + 2)
        echo $value
    else if test $in_options = 1
        echo option
    else if test $batch = 1; or test $names = 0
        echo input
    else if test $names = 1
        echo output
    else
        echo none
    end
end

function __qvxfer_at
    contains -- (__qvxfer_position) $argv
end

# The outlines (.fil in any case) and folders that complete the token;
# every file where neither completes it.
function __qvxfer_outlines
    # A command with no completion of its own is completed with files.
    set -l files (complete -C "__qvxfer_no_such_command "(commandline -ct))
    set -l outlines (string match -rei -- '\.fil$|/$' $files)
    if set -q outlines[1]
        printf '%s\n' $outlines
    else
        printf '%s\n' $files
    end
end

# The folders that complete the value under the cursor, spelt apart or
# after --output-dir=.
function __qvxfer_folders
    __fish_complete_directories (string replace -r -- '^--output-dir=' '' (commandline -ct))
end

function __qvxfer_counts
    seq 1 (nproc 2>/dev/null; or echo 1)
end

complete -c qvxfer -f
complete -c qvxfer -n '__qvxfer_at first' -o h -l help -d 'print the help'
complete -c qvxfer -n '__qvxfer_at first' -l version -d 'print the version'
complete -c qvxfer -n '__qvxfer_at first option' -o q -l quiet -d 'convert without the preview'
complete -c qvxfer -n '__qvxfer_at first option folder' -o d -l output-dir -x -a '(__qvxfer_folders)' -d 'convert every input into the folder DIR'
complete -c qvxfer -n '__qvxfer_at first option count' -o j -l jobs -x -a '(__qvxfer_counts)' -d 'convert N outlines at once'
complete -c qvxfer -n '__qvxfer_at first option; and string match -q -- "-*" (commandline -ct)' -a -- -d 'end the options: the rest are names'
complete -c qvxfer -n '__qvxfer_at first option input' -k -a '(__qvxfer_outlines)'
complete -c qvxfer -n '__qvxfer_at output' -F

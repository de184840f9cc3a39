# The runtime's two UI movies, compiled from their Haxe sources, packed into
# the form the game's movie system reads (tools/pack_movie.py) and carried in
# the library as read-only data (runtime/movie/movies.h). No compiled movie is kept
# in the source tree.
#
#   assets/movies/menu/    document class Menu,   fonts MenuFont (1), MenuFontBold (2)
#   assets/movies/speech/  document class Speech, fonts SpeechFont (1), SpeechFontBold (2)
#
# Each movie leaves in <build>/movies/: <name>.swf (the compiler's output),
# <name>.gfx (the packed movie, embedded) and <name>.player.swf (the same movie
# as a desktop player plays it, for tests/movies). The packer prints each
# movie's size and FNV-1a hash; the speech movie's hash is compiled into the
# library as well, since the movie's name in the game carries it.
#
# The native build also compiles the player tests' harness movie
# (tests/movies/harness) into <build>/movies/harness.swf, and has CTest run
# the packer's own tests.
#
# Included after cmake/embed.cmake, which provides orvix_embed().

find_program(ORVIX_HAXE NAMES haxe)
if(NOT ORVIX_HAXE)
    message(FATAL_ERROR "haxe not found (Debian package haxe)")
endif()
set(ORVIX_MOVIE_PYTHON ${ORVIX_EMBED_PYTHON})
set(ORVIX_MOVIE_DIR ${CMAKE_BINARY_DIR}/movies)
set(ORVIX_PACK_MOVIE ${CMAKE_SOURCE_DIR}/tools/pack_movie.py)
set(ORVIX_MOVIE_FONTS /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
    /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf)
foreach(font ${ORVIX_MOVIE_FONTS})
    if(NOT EXISTS ${font})
        message(FATAL_ERROR "${font} not found (Debian package fonts-dejavu-core)")
    endif()
endforeach()

# The characters each movie's fonts must hold (both weights alike); the font
# classes name the same characters for the compiler.
set(ORVIX_MENU_GLYPHS
    "0020-007E,00A0-017F,0192,01A0-01A1,01AF-01B0,0218-021B,02C6-02C7,02D8-02DD,0300-0301,0303,0309,0323,\
0384-038A,038C,038E-03A1,03A3-03CE,0400-045F,0490-0491,1EA0-1EF9,2010-2027,2030,2039-203A,20AC,20B4,20BD,\
2116,2122,2190-2193")
set(ORVIX_SPEECH_GLYPHS
    "0020-007E,00A0-00FF,2013-2014,2018-2019,201C-201D,2022,2026,25A0,25B2,25CF,2605,260E,2620,2660,2663,\
2665-2666,266A,2691,2694,26A0,2709,2713,2717")

# Compiler flags shared by every movie: a 1920 x 1080 stage at 30 frames per
# second. The movie starts at once rather than waiting to be put on a stage,
# so its root functions exist as soon as it is loaded.
set(ORVIX_HAXE_FLAGS -swf-version 10 --no-traces -D dontWaitStage)

# orvix_haxe_movie(<output.swf> <source dir> <document class> <background rrggbb>)
function(orvix_haxe_movie out src main background)
    file(GLOB sources CONFIGURE_DEPENDS ${src}/*.hx)
    add_custom_command(OUTPUT ${out}
        COMMAND ${ORVIX_HAXE} -cp ${src} -main ${main} -swf ${out} -swf-header 1920:1080:30:${background}
                ${ORVIX_HAXE_FLAGS}
        DEPENDS ${sources} ${ORVIX_MOVIE_FONTS}
        COMMENT "Compiling the ${main} movie"
        VERBATIM)
endfunction()

# orvix_pack_movie(<name> <document class> <font class 1> <font class 2> <glyphs> [pack options...])
# adds the packed movie to ORVIX_PACKED_MOVIES and both outputs to ORVIX_MOVIE_OUTPUTS.
function(orvix_pack_movie name main font bold glyphs)
    set(swf ${ORVIX_MOVIE_DIR}/${name}.swf)
    set(packed ${ORVIX_MOVIE_DIR}/${name}.gfx)
    set(player ${ORVIX_MOVIE_DIR}/${name}.player.swf)
    orvix_haxe_movie(${swf} ${CMAKE_SOURCE_DIR}/assets/movies/${name} ${main} 000000)
    set(extra_outputs)
    if("--hash-source" IN_LIST ARGN)
        list(FIND ARGN "--hash-source" at)
        math(EXPR at "${at} + 1")
        list(GET ARGN ${at} extra_outputs)
    endif()
    add_custom_command(OUTPUT ${packed} ${player} ${extra_outputs}
        COMMAND ${ORVIX_MOVIE_PYTHON} ${ORVIX_PACK_MOVIE} ${swf} ${packed} --player-copy ${player}
                --font 1=${font} --font 2=${bold} --glyphs ${glyphs} --unseal --name ${name} ${ARGN}
        DEPENDS ${swf} ${ORVIX_PACK_MOVIE}
        COMMENT "Packing the ${name} movie"
        VERBATIM)
    set(ORVIX_PACKED_MOVIES ${ORVIX_PACKED_MOVIES} ${packed} PARENT_SCOPE)
    set(ORVIX_MOVIE_OUTPUTS ${ORVIX_MOVIE_OUTPUTS} ${packed} ${player} ${extra_outputs} PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${ORVIX_MOVIE_DIR} ${ORVIX_GENERATED_DIR}/embedded)
set(ORVIX_PACKED_MOVIES)
set(ORVIX_MOVIE_OUTPUTS)
orvix_pack_movie(menu Menu MenuFont MenuFontBold ${ORVIX_MENU_GLYPHS})

# The speech movie's content hash, as a constant of the library.
set(ORVIX_SPEECH_HASH_SOURCE ${ORVIX_GENERATED_DIR}/embedded/speech_movie_hash.cpp)
# Looked for at every build, so that the speech sources' arrival reconfigures.
file(GLOB ORVIX_SPEECH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/movies/speech/Speech.hx)
if(ORVIX_SPEECH_SOURCES)
    orvix_pack_movie(speech Speech SpeechFont SpeechFontBold ${ORVIX_SPEECH_GLYPHS}
        --hash-source ${ORVIX_SPEECH_HASH_SOURCE})
else()
    # Until the speech movie has sources the library carries none, and the
    # hash is that of no bytes.
    add_custom_command(OUTPUT ${ORVIX_SPEECH_HASH_SOURCE}
        COMMAND ${ORVIX_MOVIE_PYTHON} ${ORVIX_PACK_MOVIE} --hash-source ${ORVIX_SPEECH_HASH_SOURCE}
        DEPENDS ${ORVIX_PACK_MOVIE}
        COMMENT "No speech movie to pack yet"
        VERBATIM)
    list(APPEND ORVIX_MOVIE_OUTPUTS ${ORVIX_SPEECH_HASH_SOURCE})
endif()

# One target builds every movie; whatever uses them waits for it, so that no
# two targets run the same packing at once.
add_custom_target(orvix_movies DEPENDS ${ORVIX_MOVIE_OUTPUTS})
add_dependencies(orvix_embedded orvix_movies)
target_sources(orvix_embedded PRIVATE ${ORVIX_SPEECH_HASH_SOURCE})
orvix_embed(movies OUTPUT_HEADER embedded/movies.h FILES ${ORVIX_PACKED_MOVIES})

if(NOT CMAKE_CROSSCOMPILING AND NOT ORVIX_FUZZ)
    # The player tests' harness (tests/movies): grey behind the product
    # movies, so that their translucent parts can be told from what they
    # cover.
    set(ORVIX_HARNESS_MOVIE ${ORVIX_MOVIE_DIR}/harness.swf)
    orvix_haxe_movie(${ORVIX_HARNESS_MOVIE} ${CMAKE_SOURCE_DIR}/tests/movies/harness Harness 808080)
    add_custom_target(orvix_movie_harness ALL DEPENDS ${ORVIX_HARNESS_MOVIE})
    add_dependencies(orvix_movie_harness orvix_movies)

    # The packer on this build's compiled menu movie and broken copies of it.
    add_test(NAME pack_movie
        COMMAND ${ORVIX_MOVIE_PYTHON} ${CMAKE_SOURCE_DIR}/tests/movies/pack_movie_test.py ${ORVIX_MOVIE_DIR}/menu.swf)
endif()

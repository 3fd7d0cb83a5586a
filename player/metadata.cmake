# Movie metadata and the pointer-file text: QtCore only.
add_library(movie_metadata STATIC movie_metadata.cpp)
target_include_directories(movie_metadata PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(movie_metadata PUBLIC Qt6::Core)
zorvan_warnings(movie_metadata)
